// The client double checked against the interface's documented behaviour, through raw calls, so
// that the layer's own tests stand on a stand-in that behaves like the client.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engines/oracle/detail/oci_api.h"
#include "engines/oracle/detail/oci_library.h"
#include "gtest/gtest.h"
#include "tests/engines/double_database.h"

namespace quarrymint::engines::oracle::detail {
namespace {

using testing::DoubleDatabase;

// The raw handles of one session, made by the documented call order.
class RawSession : public ::testing::Test {
 protected:
  // The calls build on each other. The environment comes first, since the other handles are
  // allocated from it, and the error handle next, since each later call reports through it. A
  // failed ASSERT here makes gtest skip the test body but still run TearDown.
  void SetUp() override {
    db_.Exec(
        "create table nums(x number_text);"
        "insert into nums values ('123'), ('-1.5'), ('99999999999999999999999999999999999999'),"
        " ('0'), ('100000'), ('0.001');"
        "create table words(w varchar(8), d date);"
        "insert into words values ('one', '1992-11-30 15:17:00'), (null, '2026-12-14'),"
        " ('abcdefgh', null), ('four', null), ('five', null);");
    library_ = OciLibrary::Load();
    const OciFunctions& f = fn();
    ASSERT_EQ(f.EnvNlsCreate(&env_, oci::kThreaded, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                             oci::kAl32Utf8, oci::kAl32Utf8),
              oci::kSuccess);
    ASSERT_EQ(f.HandleAlloc(env_, reinterpret_cast<void**>(&err_), oci::kHtypeError, 0, nullptr),
              oci::kSuccess);
    ASSERT_EQ(f.HandleAlloc(env_, reinterpret_cast<void**>(&srv_), oci::kHtypeServer, 0, nullptr),
              oci::kSuccess);
    ASSERT_EQ(f.HandleAlloc(env_, reinterpret_cast<void**>(&svc_), oci::kHtypeSvcCtx, 0, nullptr),
              oci::kSuccess);
    ASSERT_EQ(f.HandleAlloc(env_, reinterpret_cast<void**>(&ses_), oci::kHtypeSession, 0, nullptr),
              oci::kSuccess);
    ASSERT_EQ(f.ServerAttach(srv_, err_, reinterpret_cast<const OraText*>("ORCL"), 4, 0),
              oci::kSuccess);
    // SessionBegin is given the service context and not the server handle, so the attached server
    // has to be set on the context before logging in.
    ASSERT_EQ(f.AttrSet(svc_, oci::kHtypeSvcCtx, srv_, 0, oci::kAttrServer, err_), oci::kSuccess);
    // Credentials go in with an explicit byte count, 5 for each string without its terminator.
    // They must be set before SessionBegin, which reads them from the session handle.
    ASSERT_EQ(f.AttrSet(ses_, oci::kHtypeSession, const_cast<char*>("scott"), 5, oci::kAttrUsername,
                        err_),
              oci::kSuccess);
    ASSERT_EQ(f.AttrSet(ses_, oci::kHtypeSession, const_cast<char*>("tiger"), 5, oci::kAttrPassword,
                        err_),
              oci::kSuccess);
    ASSERT_EQ(f.SessionBegin(svc_, err_, ses_, oci::kCredRdbms, 0), oci::kSuccess);
    // Statement calls take only svc_, so the session that has just begun is tied to it here;
    // without this step Execute would have no user session to run in.
    ASSERT_EQ(f.AttrSet(svc_, oci::kHtypeSvcCtx, ses_, 0, oci::kAttrSession, err_), oci::kSuccess);
  }
  void TearDown() override {
    // A null environment means SetUp stopped before any handle existed, so there is nothing to
    // undo.
    if (env_ == nullptr) return;
    const OciFunctions& f = fn();
    // Release goes in the reverse order of SetUp: the statement while its session is live, then
    // the session, then the server connection. Freeing the environment last takes its child
    // handles with it, which is why the others are not freed one by one.
    if (stmt_ != nullptr) f.StmtRelease(stmt_, err_, nullptr, 0, 0);
    f.SessionEnd(svc_, err_, ses_, 0);
    f.ServerDetach(srv_, err_, 0);
    EXPECT_EQ(f.HandleFree(env_, oci::kHtypeEnv), oci::kSuccess);
  }

  const OciFunctions& fn() const { return library_->fn(); }

  // Prepares and runs a query with an iteration count of 0, so no row is fetched yet and the test
  // can still describe columns and place defines. It overwrites stmt_ and TearDown releases just
  // that one handle, so call it once per test. A failed ASSERT leaves this helper but not the test
  // that called it.
  void Execute(const std::string& sql) {
    ASSERT_EQ(fn().StmtPrepare2(svc_, &stmt_, err_, reinterpret_cast<const OraText*>(sql.data()),
                                static_cast<ub4>(sql.size()), nullptr, 0, oci::kNtvSyntax, 0),
              oci::kSuccess);
    ASSERT_EQ(fn().StmtExecute(svc_, stmt_, err_, 0, 0, nullptr, nullptr, 0), oci::kSuccess)
        << Error();
  }

  // The client writes through an untyped pointer into a ub4, so pass only attributes that are four
  // bytes wide, such as the row and column counts.
  ub4 StmtAttribute(ub4 attribute) {
    ub4 value = 0;
    EXPECT_EQ(fn().AttrGet(stmt_, oci::kHtypeStmt, &value, nullptr, attribute, err_),
              oci::kSuccess);
    return value;
  }

  // Reads the first diagnostic record on err_, and gives an empty string when there is none to
  // read. The text keeps its closing newline, so expected strings must include it.
  std::string Error() {
    OraText buffer[512] = {};
    sb4 code = 0;
    if (fn().ErrorGet(err_, 1, nullptr, &code, buffer, sizeof buffer, oci::kHtypeError) !=
        oci::kSuccess) {
      return "";
    }
    return reinterpret_cast<const char*>(buffer);
  }

  // Declared before library_, so the database outlives the library when members are destroyed in
  // reverse order.
  DoubleDatabase db_;
  std::shared_ptr<const OciLibrary> library_;
  OCIEnv* env_ = nullptr;
  OCIError* err_ = nullptr;
  OCIServer* srv_ = nullptr;
  OCISvcCtx* svc_ = nullptr;
  OCISession* ses_ = nullptr;
  OCIStmt* stmt_ = nullptr;
};

TEST_F(RawSession, NumbersArriveInTheVariableLengthForm) {
  Execute("select x from nums");
  // Each element is 22 bytes: one length byte and up to 21 bytes of number. The 0xEE filler keeps
  // bytes that were never written from passing for a zero.
  std::vector<uint8_t> values(6 * 22, 0xEE);
  sb2 indicators[6];
  ub2 lengths[6];
  OCIDefine* define = nullptr;
  ASSERT_EQ(fn().DefineByPos(stmt_, &define, err_, 1, values.data(), 22, oci::kSqltVnu, indicators,
                             lengths, nullptr, 0),
            oci::kSuccess);
  // Six rows are asked for and six exist, so the batch is full and the answer is plain success;
  // "no data" comes only with a batch that falls short.
  ASSERT_EQ(fn().StmtFetch2(stmt_, err_, 6, oci::kFetchNext, 0, 0), oci::kSuccess);
  ASSERT_EQ(StmtAttribute(oci::kAttrRowsFetched), 6u);
  // 38 nines are 19 base-100 digits of 99, each stored plus one as 0x64. The exponent byte is 193
  // + 18 = 0xD3, and the length 0x14 counts it and the 19 digits.
  std::vector<uint8_t> nines = {0x14, 0xD3};
  nines.insert(nines.end(), 19, 0x64);
  // Length, exponent, then base-100 digits plus one: 123 is 1 and 23, giving 0x02 0x18 under
  // exponent 0xC2. Negative numbers store 101 minus the digit and end in 0x66, so -1.5 gives 100
  // and 51 (0x64 0x33). Zero is the lone byte 0x80. 100000 is 10 times 100 squared, hence 0xC3
  // 0x0B.
  const std::vector<uint8_t> expected[] = {
      {0x03, 0xC2, 0x02, 0x18},
      {0x04, 0x3E, 0x64, 0x33, 0x66},
      nines,
      {0x01, 0x80},
      {0x02, 0xC3, 0x0B},
      {0x02, 0xBF, 0x0B},
  };
  for (size_t row = 0; row < 6; ++row) {
    const uint8_t* element = values.data() + row * 22;
    // Only as many bytes as the expected value has are compared, since what lies behind a shorter
    // number in its element is not part of it.
    EXPECT_EQ(std::vector<uint8_t>(element, element + expected[row].size()), expected[row])
        << "row " << row;
    EXPECT_EQ(indicators[row], 0);
  }
}

TEST_F(RawSession, ArrayFetchPlacesRowsAtTheStrideAndEndsWithNoData) {
  Execute("select w, d from words");
  EXPECT_EQ(StmtAttribute(oci::kAttrParamCount), 2u);
  char words[4][8];
  std::memset(words, '#', sizeof words);
  // 9 is neither the 0 of a whole value nor the -1 of a null, so an indicator that was not written
  // shows up.
  sb2 word_indicators[4] = {9, 9, 9, 9};
  ub2 word_lengths[4] = {};
  ub2 word_codes[4] = {};
  uint8_t dates[4][7] = {};
  sb2 date_indicators[4] = {};
  OCIDefine* define = nullptr;
  // Four bytes per word: "abcdefgh" is cut and reported.
  ASSERT_EQ(fn().DefineByPos(stmt_, &define, err_, 1, words, 8, oci::kSqltChr, word_indicators,
                             word_lengths, word_codes, 0),
            oci::kSuccess);
  ASSERT_EQ(fn().DefineByPos(stmt_, &define, err_, 2, dates, 7, oci::kSqltDat, date_indicators,
                             nullptr, nullptr, 0),
            oci::kSuccess);
  // Re-define column 1 narrower: the last definition holds.
  ASSERT_EQ(fn().DefineByPos(stmt_, &define, err_, 1, words, 4, oci::kSqltChr, word_indicators,
                             word_lengths, word_codes, 0),
            oci::kSuccess);

  // The cut of "abcdefgh" in the third row turns the whole batch into success with information.
  // The null in the second row does not make it fail, because column 1 has an indicator array.
  EXPECT_EQ(fn().StmtFetch2(stmt_, err_, 3, oci::kFetchNext, 0, 0), oci::kSuccessWithInfo);
  EXPECT_EQ(Error(), "ORA-24345: A Truncation or null fetch error occurred\n");
  EXPECT_EQ(StmtAttribute(oci::kAttrRowsFetched), 3u);
  // The last define has four-byte elements, so the rows lie at offsets 0, 4 and 8 of the buffer
  // and not at words[0], words[1] and words[2].
  const char* packed = &words[0][0];
  EXPECT_EQ(std::string(packed, 3), "one");
  EXPECT_EQ(word_lengths[0], 3);
  EXPECT_EQ(word_indicators[1], -1);  // NULL: the element is left alone.
  EXPECT_EQ(std::string(packed + 4, 4), "####");
  EXPECT_EQ(std::string(packed + 8, 4), "abcd");
  // A cut value reports two sizes: the indicator holds the full 8 bytes, the length array the 4
  // that were placed.
  EXPECT_EQ(word_indicators[2], 8);
  EXPECT_EQ(word_codes[2], 1406);
  EXPECT_EQ(word_lengths[2], 4);
  // Century and year are stored plus 100, month and day as they are, and hour, minute and second
  // plus one: 1992-11-30 15:17:00 becomes 119, 192, 11, 30, 16, 18, 1.
  const uint8_t oracle_example[7] = {119, 192, 11, 30, 16, 18, 1};
  EXPECT_EQ(std::memcmp(dates[0], oracle_example, 7), 0);
  const uint8_t midnight[7] = {120, 126, 12, 14, 1, 1, 1};
  EXPECT_EQ(std::memcmp(dates[1], midnight, 7), 0);
  EXPECT_EQ(date_indicators[2], -1);

  // Two rows are left: a short batch answers "no data" and still places them.
  EXPECT_EQ(fn().StmtFetch2(stmt_, err_, 3, oci::kFetchNext, 0, 0), oci::kNoData);
  // Rows fetched counts the last batch alone, while the row count checked below runs over the
  // whole statement: 3 + 2 = 5.
  EXPECT_EQ(StmtAttribute(oci::kAttrRowsFetched), 2u);
  // Each batch starts again at the first element, so the two last rows overwrite "one" and the
  // filler behind it.
  EXPECT_EQ(std::string(packed, 4), "four");
  EXPECT_EQ(std::string(packed + 4, 4), "five");
  EXPECT_EQ(Error(), "ORA-01403: no data found\n");
  EXPECT_EQ(StmtAttribute(oci::kAttrRowCount), 5u);
}

TEST_F(RawSession, DescribeGivesTheColumnsAsTheServerWould) {
  db_.Exec("create table kinds(i integer, r real, v varchar(30), b blob(16), c clob, l longblob)");
  Execute("select i, r, v, b, c, l from kinds");
  // Names come back in upper case though the table was made in lower case. Types 2, 1, 23, 112 and
  // 113 are Oracle's codes for NUMBER, VARCHAR2, RAW, CLOB and BLOB. Scale -127 with precision 0
  // marks a NUMBER without declared precision, which is how real is described.
  const struct {
    const char* name;
    ub2 type;
    ub2 size;
    sb2 precision;
    sb1 scale;
  } expected[] = {{"I", 2, 22, 38, 0}, {"R", 2, 22, 0, -127},  {"V", 1, 30, 0, 0},
                  {"B", 23, 16, 0, 0}, {"C", 112, 4000, 0, 0}, {"L", 113, 4000, 0, 0}};
  // Column positions count from 1, so the table is read at position - 1.
  for (ub4 position = 1; position <= 6; ++position) {
    const auto& e = expected[position - 1];
    void* param = nullptr;
    ASSERT_EQ(fn().ParamGet(stmt_, oci::kHtypeStmt, err_, &param, position), oci::kSuccess);
    // AttrGet learns nothing of the target's size, so each variable must have the exact width of
    // its attribute: two bytes for type, size and precision, one signed byte for scale.
    ub2 type = 0, size = 0;
    sb2 precision = 0;
    sb1 scale = 0;
    OraText* name = nullptr;
    ub4 name_size = 0;
    fn().AttrGet(param, oci::kDtypeParam, &type, nullptr, oci::kAttrDataType, err_);
    fn().AttrGet(param, oci::kDtypeParam, &size, nullptr, oci::kAttrDataSize, err_);
    fn().AttrGet(param, oci::kDtypeParam, &precision, nullptr, oci::kAttrPrecision, err_);
    fn().AttrGet(param, oci::kDtypeParam, &scale, nullptr, oci::kAttrScale, err_);
    fn().AttrGet(param, oci::kDtypeParam, &name, &name_size, oci::kAttrName, err_);
    // The name is taken by its reported size, not up to a terminator, and is compared before the
    // descriptor it came from is freed.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name), name_size), e.name);
    EXPECT_EQ(type, e.type) << e.name;
    EXPECT_EQ(size, e.size) << e.name;
    EXPECT_EQ(precision, e.precision) << e.name;
    EXPECT_EQ(scale, e.scale) << e.name;
    EXPECT_EQ(fn().DescriptorFree(param, oci::kDtypeParam), oci::kSuccess);
    // Freed once; a second time it is no handle.
    EXPECT_EQ(fn().DescriptorFree(param, oci::kDtypeParam), oci::kInvalidHandle);
  }
  void* beyond = nullptr;
  // Position 7 is one past the last column: an error on a good handle, not an invalid handle.
  EXPECT_EQ(fn().ParamGet(stmt_, oci::kHtypeStmt, err_, &beyond, 7), oci::kError);
}

TEST_F(RawSession, ANullWithoutIndicatorFailsAndBadHandlesAreRefused) {
  Execute("select w from words");
  char words[8][8];
  OCIDefine* define = nullptr;
  // No indicator array is given, so the null in the second row of words cannot be reported and the
  // fetch has to fail.
  ASSERT_EQ(fn().DefineByPos(stmt_, &define, err_, 1, words, 8, oci::kSqltChr, nullptr, nullptr,
                             nullptr, 0),
            oci::kSuccess);
  EXPECT_EQ(fn().StmtFetch2(stmt_, err_, 8, oci::kFetchNext, 0, 0), oci::kError);
  EXPECT_EQ(Error(), "ORA-01405: fetched column value is NULL\n");

  // err_ is a live handle of another kind, so this checks that the kind is tested and not merely
  // that the pointer is known.
  EXPECT_EQ(fn().StmtFetch2(reinterpret_cast<OCIStmt*>(err_), err_, 1, oci::kFetchNext, 0, 0),
            oci::kInvalidHandle);
  EXPECT_EQ(fn().HandleFree(nullptr, oci::kHtypeError), oci::kInvalidHandle);
  // The refusal must leave err_ alive, because the calls below and TearDown still use it.
  EXPECT_EQ(fn().HandleFree(err_, oci::kHtypeServer), oci::kInvalidHandle);
  OCIError* spare = nullptr;
  ASSERT_EQ(fn().HandleAlloc(env_, reinterpret_cast<void**>(&spare), oci::kHtypeError, 0, nullptr),
            oci::kSuccess);
  EXPECT_EQ(fn().HandleFree(spare, oci::kHtypeError), oci::kSuccess);
  EXPECT_EQ(fn().HandleFree(spare, oci::kHtypeError), oci::kInvalidHandle);
  // After all the refused calls the session itself must still answer.
  EXPECT_EQ(fn().Ping(svc_, err_, 0), oci::kSuccess);
}

TEST_F(RawSession, LongValuesThroughTheSecondDefineReportLengthsBeyond16Bits) {
  // 30,000 and 40,000 three-byte characters: 90,000 and 120,000 bytes.
  std::string short_text, long_text;
  for (int i = 0; i < 30000; ++i) short_text += "\xE4\xB8\xAD";
  for (int i = 0; i < 40000; ++i) long_text += "\xE4\xB8\xAD";
  db_.Exec("create table lobs(c clob); insert into lobs values ('" + short_text + "'), ('" +
           long_text + "')");
  Execute("select c from lobs");
  // 98301 is 3 times 32767, so the cut falls between two characters. The first value's 90,000
  // bytes fit, the second's 120,000 do not.
  constexpr sb8 kElement = 98301;
  std::vector<char> values(2 * kElement);
  sb2 indicators[2] = {9, 9};
  // DefineByPos2 takes four-byte lengths; 90,000 would already overflow the ub2 array that
  // DefineByPos uses.
  ub4 lengths[2] = {};
  ub2 codes[2] = {};
  OCIDefine* define = nullptr;
  ASSERT_EQ(fn().DefineByPos2(stmt_, &define, err_, 1, values.data(), kElement, oci::kSqltLng,
                              indicators, lengths, codes, 0),
            oci::kSuccess);
  EXPECT_EQ(fn().StmtFetch2(stmt_, err_, 2, oci::kFetchNext, 0, 0), oci::kSuccessWithInfo);
  EXPECT_EQ(lengths[0], 90000u);
  EXPECT_EQ(indicators[0], 0);
  EXPECT_EQ(std::string(values.data(), 90000), short_text);
  EXPECT_EQ(lengths[1], 98301u);
  EXPECT_EQ(indicators[1], -2);  // 120,000 does not fit an sb2.
  EXPECT_EQ(codes[1], 1406);
  // The second value starts one full element in, whatever the length of the first.
  EXPECT_EQ(std::string(values.data() + kElement, 98301), long_text.substr(0, 98301));
}

TEST_F(RawSession, NationalColumnsWantTheNationalFormOnTheirDefine) {
  db_.Exec(
      "create table names(n nvarchar(10), v varchar(10), i integer);"
      "insert into names values ('Zoë', 'Zoe', 1)");
  Execute("select n, v, i from names");
  // The forms, and the character length only where there are characters.
  const struct {
    // Form 2 is the national character set, 1 the ordinary one, and 0 a column without characters.
    ub4 position;
    ub1 form;
    bool has_char_size;
  } columns[] = {{1, 2, true}, {2, 1, true}, {3, 0, false}};
  for (const auto& c : columns) {
    void* param = nullptr;
    ASSERT_EQ(fn().ParamGet(stmt_, oci::kHtypeStmt, err_, &param, c.position), oci::kSuccess);
    ub1 form = 9;
    EXPECT_EQ(fn().AttrGet(param, oci::kDtypeParam, &form, nullptr, oci::kAttrCharsetForm, err_),
              oci::kSuccess);
    EXPECT_EQ(form, c.form) << c.position;
    ub2 char_size = 0;
    EXPECT_EQ(fn().AttrGet(param, oci::kDtypeParam, &char_size, nullptr, oci::kAttrCharSize, err_),
              c.has_char_size ? oci::kSuccess : oci::kError)
        << c.position;
    if (c.has_char_size) {
      // The size counts characters as declared, not bytes.
      EXPECT_EQ(char_size, 10) << c.position;
    }
    fn().DescriptorFree(param, oci::kDtypeParam);
  }
  char n[40], v[40];
  ub2 n_length = 0, v_length = 0;
  // Each column keeps its own define handle here, because the character form is set later on the
  // define and not on the statement.
  OCIDefine* n_define = nullptr;
  OCIDefine* v_define = nullptr;
  ASSERT_EQ(fn().DefineByPos(stmt_, &n_define, err_, 1, n, 40, oci::kSqltChr, nullptr, &n_length,
                             nullptr, 0),
            oci::kSuccess);
  ASSERT_EQ(fn().DefineByPos(stmt_, &v_define, err_, 2, v, 40, oci::kSqltChr, nullptr, &v_length,
                             nullptr, 0),
            oci::kSuccess);
  // Neither define has a form set yet, so both count as ordinary text, which is wrong for the
  // national column n.
  EXPECT_EQ(fn().StmtFetch2(stmt_, err_, 1, oci::kFetchNext, 0, 0), oci::kError);
  EXPECT_EQ(Error(), "ORA-12704: character set mismatch\n");
  ub1 national = oci::kCharsetFormNchar;
  // The national form on the other column is as wrong.
  ASSERT_EQ(fn().AttrSet(v_define, oci::kHtypeDefine, &national, 0, oci::kAttrCharsetForm, err_),
            oci::kSuccess);
  ASSERT_EQ(fn().AttrSet(n_define, oci::kHtypeDefine, &national, 0, oci::kAttrCharsetForm, err_),
            oci::kSuccess);
  // Now n is right and v is wrong, so the fetch must still fail: the check works in both
  // directions.
  EXPECT_EQ(fn().StmtFetch2(stmt_, err_, 1, oci::kFetchNext, 0, 0), oci::kError);
  ub1 implicit = oci::kCharsetFormImplicit;
  ASSERT_EQ(fn().AttrSet(v_define, oci::kHtypeDefine, &implicit, 0, oci::kAttrCharsetForm, err_),
            oci::kSuccess);
  // The table has one row, so its arrival here also shows that the two failed fetches did not use
  // it up.
  EXPECT_EQ(fn().StmtFetch2(stmt_, err_, 1, oci::kFetchNext, 0, 0), oci::kSuccess);
  // Lengths are in bytes: "Zoë" takes four in UTF-8, one more than its characters.
  EXPECT_EQ(std::string(n, n_length), "Zoë");
  EXPECT_EQ(std::string(v, v_length), "Zoe");
}

TEST_F(RawSession, InfinitiesEarlyDatesAndBooleansInTheirBinaryForms) {
  db_.Exec(
      "create table special(x number_text, d date, b boolean);"
      "insert into special values ('~', '0001-01-01', 1), ('-~', '-4712-01-01 12:00:00', 0)");
  Execute("select x, d, b from special");
  uint8_t numbers[2][22] = {};
  uint8_t dates[2][7] = {};
  // 7 is neither truth value, so an element left unwritten fails both checks. Each boolean fills a
  // four-byte integer, matching the size of 4 in its define.
  int32_t truths[2] = {7, 7};
  OCIDefine* define = nullptr;
  ASSERT_EQ(fn().DefineByPos(stmt_, &define, err_, 1, numbers, 22, oci::kSqltVnu, nullptr, nullptr,
                             nullptr, 0),
            oci::kSuccess);
  ASSERT_EQ(fn().DefineByPos(stmt_, &define, err_, 2, dates, 7, oci::kSqltDat, nullptr, nullptr,
                             nullptr, 0),
            oci::kSuccess);
  ASSERT_EQ(fn().DefineByPos(stmt_, &define, err_, 3, truths, 4, oci::kSqltBol, nullptr, nullptr,
                             nullptr, 0),
            oci::kSuccess);
  ASSERT_EQ(fn().StmtFetch2(stmt_, err_, 2, oci::kFetchNext, 0, 0), oci::kSuccess);
  // The first byte is the length. Positive infinity is 0xFF 0x65 and negative infinity the single
  // byte 0x00, neither following the exponent and digit scheme.
  EXPECT_EQ(std::vector<uint8_t>(numbers[0], numbers[0] + 3),
            (std::vector<uint8_t>{2, 0xFF, 0x65}));
  EXPECT_EQ(std::vector<uint8_t>(numbers[1], numbers[1] + 2), (std::vector<uint8_t>{1, 0x00}));
  EXPECT_EQ(std::vector<uint8_t>(dates[0], dates[0] + 7),
            (std::vector<uint8_t>{100, 101, 1, 1, 1, 1, 1}));
  // Years before the common era count down from 100 in both parts: -4712 gives 100 - 47 = 53 and
  // 100 - 12 = 88. Noon is stored as 12 + 1 = 13.
  EXPECT_EQ(std::vector<uint8_t>(dates[1], dates[1] + 7),
            (std::vector<uint8_t>{53, 88, 1, 1, 13, 1, 1}));
  EXPECT_EQ(truths[0], 1);
  EXPECT_EQ(truths[1], 0);
}

TEST(DoubleEnvironmentTest, EnvironmentWithInformationIsUsable) {
  DoubleDatabase db;
  // Set before the environment is created, so that EnvNlsCreate answers with information instead
  // of plain success.
  testing::ScopedEnv info("QM_OCI_DOUBLE_ENV_INFO", "1");
  const auto library = OciLibrary::Load();
  OCIEnv* env = nullptr;
  EXPECT_EQ(library->fn().EnvNlsCreate(&env, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                       oci::kAl32Utf8, oci::kAl32Utf8),
            oci::kSuccessWithInfo);
  ASSERT_NE(env, nullptr);
  OCIError* err = nullptr;
  // Allocating a child handle proves the environment works despite the information result. It is
  // not freed on its own; it goes with the environment.
  EXPECT_EQ(
      library->fn().HandleAlloc(env, reinterpret_cast<void**>(&err), oci::kHtypeError, 0, nullptr),
      oci::kSuccess);
  EXPECT_EQ(library->fn().HandleFree(env, oci::kHtypeEnv), oci::kSuccess);
}

TEST(DoubleEnvironmentTest, OnlyUtf8IsAccepted) {
  DoubleDatabase db;
  const auto library = OciLibrary::Load();
  OCIEnv* env = nullptr;
  EXPECT_EQ(library->fn().EnvNlsCreate(&env, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                       1000, 1000),
            oci::kError);
  // A failed creation still hands out an environment. No error handle exists at this point, so the
  // environment itself carries the diagnostic, and the caller must free it.
  ASSERT_NE(env, nullptr);
  OraText buffer[256] = {};
  sb4 code = 0;
  EXPECT_EQ(library->fn().ErrorGet(env, 1, nullptr, &code, buffer, sizeof buffer, oci::kHtypeEnv),
            oci::kSuccess);
  EXPECT_EQ(code, 12715);
  EXPECT_EQ(library->fn().HandleFree(env, oci::kHtypeEnv), oci::kSuccess);
  // The version is asked of the library, so it needs no environment and can be read after the
  // handle is gone.
  EXPECT_EQ(library->ClientVersion(), "19.3.0.0.0");
}

}  // namespace
}  // namespace quarrymint::engines::oracle::detail
