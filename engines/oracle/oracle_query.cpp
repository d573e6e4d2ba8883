#include "engines/oracle/oracle_query.h"

// The end-of-result test is called EOF; the C library's macro of that name would replace it here.
#undef EOF

#include <algorithm>
#include <cstring>
#include <set>

#include "base/utf.h"
#include "engines/error.h"
#include "engines/oracle/detail/oci_handles.h"
#include "engines/oracle/detail/text_forms.h"

namespace quarrymint::engines::oracle {
namespace {

constexpr int kRowsPerFetch = 256;
// The fewest rows per fetch for records without long values, however wide they are.
constexpr int kMinRowsPerFetch = 100;
// The rows per fetch when a column holds long values, each with a buffer of its own.
constexpr int kRowsPerFetchWithLongs = 16;
// What the define buffers of one batch may take before fewer rows are fetched at a time.
constexpr int64_t kBatchBytes = 16 << 20;
// Long text values (LONG, CLOB, NCLOB): a UTF-16 code unit takes at most three UTF-8 bytes (a
// four-byte sequence is two units), so this holds every text that fits in a cell whatever its
// script; a longer one arrives cut and is then cut at the cell limit.
constexpr sb4 kLongTextBytes = 3 * static_cast<sb4>(base::kMaxCellUnits);
// Long binary values (LONG RAW, BLOB): as many bytes as fill a cell with hexadecimal digits.
constexpr sb4 kLongRawBytes = (base::kMaxCellUnits + 1) / 2;
// Texts the server formats itself (TIMESTAMP and INTERVAL types).
constexpr sb4 kFormattedTextBytes = 256;
// ROWID and UROWID texts; a UROWID of an index-organized or foreign table runs up to this.
constexpr sb4 kRowidBytes = 4000;
// The widest element a 16-bit returned length can describe.
constexpr sb4 kMaxElementBytes = 65535;

// The word for a column type that no define here serves, and the conversion that usually makes a
// text of it.
struct UnsupportedType {
  ub2 code;
  const char* word;
  const char* conversion;
};
constexpr UnsupportedType kUnsupportedTypes[] = {
    {oci::kSqltNty, "OBJECT",
     "XMLSERIALIZE for XMLTYPE, SDO_UTIL.TO_WKTGEOMETRY for SDO_GEOMETRY, or its attributes one "
     "by one"},
    {oci::kSqltRef, "REF", "REFTOHEX, or DEREF and the object's attributes"},
    {oci::kSqltRefDescribed, "REF", "REFTOHEX, or DEREF and the object's attributes"},
    {oci::kSqltBfilee, "BFILE", "TO_BLOB, or DBMS_LOB over the file"},
    {oci::kSqltRset, "CURSOR", "a join in place of the CURSOR expression"},
    {oci::kSqltJson, "JSON", "JSON_SERIALIZE"},
    {oci::kSqltNco, "COLLECTION", "TABLE() and the elements' values, or JSON_ARRAYAGG"},
    {oci::kSqltVector, "VECTOR", "VECTOR_SERIALIZE"},
    {oci::kSqltRec, "RECORD", "its fields one by one"},
};

std::string UnsupportedTypeMessage(const std::string& name, ub2 code) {
  std::string word = "code " + std::to_string(code);
  std::string conversion = "TO_CHAR or DBMS_LOB";
  for (const UnsupportedType& type : kUnsupportedTypes) {
    if (type.code == code) {
      word = type.word;
      conversion = type.conversion;
    }
  }
  return "Column \"" + name + "\" has the Oracle type " + word +
         ", which cannot be written to a cell; convert it in the SQL text (usually with " +
         conversion + ")";
}

}  // namespace

struct OracleQuery::Column {
  std::string name;
  ub2 data_type = 0;
  ub2 define_type = 0;
  ub1 charset_form = 0;  // 0 for columns that are not text.
  sb4 element_size = 0;
  // Defined through OCIDefineByPos2, with 32-bit returned lengths.
  bool long_value = false;
  std::vector<uint8_t> values;
  std::vector<sb2> indicators;
  std::vector<ub2> lengths;
  std::vector<ub4> long_lengths;
  std::vector<ub2> codes;

  size_t Length(size_t row) const { return long_value ? long_lengths[row] : lengths[row]; }
};

namespace {

// Closes the query unless the operation that made it reached its end.
class CloseUnlessDone {
 public:
  explicit CloseUnlessDone(OracleQuery& query) : query_(query) {}
  CloseUnlessDone(const CloseUnlessDone&) = delete;
  CloseUnlessDone& operator=(const CloseUnlessDone&) = delete;
  ~CloseUnlessDone() {
    if (!done_) query_.Close();
  }
  void Done() { done_ = true; }

 private:
  OracleQuery& query_;
  bool done_ = false;
};

template <typename Value>
Value ReadAttribute(const detail::OciSession& s, const void* handle, ub4 handle_type,
                    ub4 attribute) {
  Value value{};
  detail::CheckOci(s.fn(), s.error.get(),
                   s.fn().AttrGet(handle, handle_type, &value, nullptr, attribute, s.error.get()));
  return value;
}

}  // namespace

OracleQuery::OracleQuery(const OracleConnection& connection) : connection_(connection) {}

OracleQuery::~OracleQuery() = default;

void OracleQuery::Open() {
  Close();
  if (!connection_.Connected()) throw EngineError("The query's Oracle connection is not open");
  const detail::OciSession& s = connection_.session();
  const detail::OciFunctions& fn = s.fn();
  OCIError* err = s.error.get();
  CloseUnlessDone guard(*this);

  OCIStmt* raw = nullptr;
  detail::CheckOci(
      fn, err,
      fn.StmtPrepare2(s.service.get(), &raw, err, reinterpret_cast<const OraText*>(sql_.data()),
                      static_cast<ub4>(sql_.size()), nullptr, 0, oci::kNtvSyntax, oci::kDefault));
  statement_ = std::make_unique<detail::OciStatement>(s, raw);
  if (ReadAttribute<ub2>(s, raw, oci::kHtypeStmt, oci::kAttrStmtType) != oci::kStmtSelect) {
    throw EngineError("The SQL text is not a query: it gives no result set to open");
  }
  // Zero iterations: for a query, execution only opens the cursor; rows come with the fetches.
  detail::CheckOci(
      fn, err, fn.StmtExecute(s.service.get(), raw, err, 0, 0, nullptr, nullptr, oci::kDefault));
  Describe();
  Fetch();
  guard.Done();
}

void OracleQuery::Describe() {
  const detail::OciSession& s = connection_.session();
  const detail::OciFunctions& fn = s.fn();
  OCIError* err = s.error.get();
  OCIStmt* st = statement_->get();
  const ub4 count = ReadAttribute<ub4>(s, st, oci::kHtypeStmt, oci::kAttrParamCount);

  std::set<std::string> used_names;
  bool has_long = false;
  int64_t row_bytes = 0;
  columns_.resize(count);
  for (ub4 position = 1; position <= count; ++position) {
    void* raw_param = nullptr;
    detail::CheckOci(fn, err, fn.ParamGet(st, oci::kHtypeStmt, err, &raw_param, position));
    const detail::OciParam param(fn, raw_param);
    Column& column = columns_[position - 1];
    column.data_type = ReadAttribute<ub2>(s, raw_param, oci::kDtypeParam, oci::kAttrDataType);
    OraText* name = nullptr;
    ub4 name_size = 0;
    detail::CheckOci(
        fn, err, fn.AttrGet(raw_param, oci::kDtypeParam, &name, &name_size, oci::kAttrName, err));
    // The name lives in the descriptor: copy it before the descriptor goes.
    const std::string label =
        name != nullptr ? std::string(reinterpret_cast<const char*>(name), name_size) : "";
    column.name = engines::detail::UniqueFieldName(label, used_names);

    const auto charset_form = [&] {
      return ReadAttribute<ub1>(s, raw_param, oci::kDtypeParam, oci::kAttrCharsetForm);
    };
    switch (column.data_type) {
      case oci::kSqltNum:
      case oci::kSqltInt:
      case oci::kSqltFlt:
      case oci::kSqltPdn:
      case oci::kSqltUin:
      case oci::kSqltVnu:
      case oci::kTypecodeSmallint:
        // As the server's own number form, so that no text depends on its decimal separator.
        column.define_type = oci::kSqltVnu;
        column.element_size = 22;
        break;
      case oci::kSqltDat:
      case oci::kSqltOdt:
      case oci::kSqltDate:
        column.define_type = oci::kSqltDat;
        column.element_size = 7;
        break;
      case oci::kSqltIbfloat:
      case oci::kSqltIbdouble:
      case oci::kSqltBfloat:
      case oci::kSqltBdouble:
        column.define_type = oci::kSqltBdouble;
        column.element_size = 8;
        break;
      case oci::kSqltChr:
      case oci::kSqltVcs:
      case oci::kSqltAfc: {
        const ub2 data_size =
            ReadAttribute<ub2>(s, raw_param, oci::kDtypeParam, oci::kAttrDataSize);
        const ub2 char_size =
            ReadAttribute<ub2>(s, raw_param, oci::kDtypeParam, oci::kAttrCharSize);
        column.charset_form = charset_form();
        // Lengths may be given in characters; a UTF-8 character takes up to four bytes.
        column.define_type = oci::kSqltChr;
        column.element_size =
            std::clamp<sb4>(std::max<sb4>(data_size, 4 * char_size), 1, kMaxElementBytes);
        break;
      }
      case oci::kSqltBin:
        column.define_type = oci::kSqltBin;
        column.element_size =
            std::clamp<sb4>(ReadAttribute<ub2>(s, raw_param, oci::kDtypeParam, oci::kAttrDataSize),
                            1, kMaxElementBytes);
        break;
      case oci::kSqltLng:
      case oci::kSqltClob:
        column.charset_form = charset_form();
        column.define_type = oci::kSqltLng;
        column.element_size = kLongTextBytes;
        column.long_value = true;
        break;
      case oci::kSqltLbi:
      case oci::kSqltBlob:
        column.define_type = oci::kSqltLbi;
        column.element_size = kLongRawBytes;
        column.long_value = true;
        break;
      case oci::kSqltTimestamp:
      case oci::kSqltTimestampTz:
      case oci::kSqltTimestampLtz:
      case oci::kSqltIntervalYm:
      case oci::kSqltIntervalDs:
        // The client formats them by the session's NLS settings.
        column.define_type = oci::kSqltChr;
        column.element_size = kFormattedTextBytes;
        break;
      case oci::kSqltRid:
      case oci::kSqltRdd:
      case oci::kSqltUrowid:
        column.define_type = oci::kSqltChr;
        column.element_size = kRowidBytes;
        break;
      case oci::kSqltBol:
        column.define_type = oci::kSqltBol;
        column.element_size = sizeof(int32_t);
        break;
      default:
        // Objects, REFs, collections, files, cursors and newer types need defines of their own;
        // the run stops before anything is fetched or written.
        throw EngineError(UnsupportedTypeMessage(label, column.data_type));
    }
    has_long = has_long || column.long_value;
    row_bytes += column.element_size + 3 * 2;
  }

  if (has_long && fn.DefineByPos2 == nullptr) {
    throw EngineError("The Oracle client library " + s.library->path() +
                      " is older than release 12.1: it lacks OCIDefineByPos2, which LOB and " +
                      "LONG columns need");
  }
  if (has_long) {
    rows_per_fetch_ = kRowsPerFetchWithLongs;
  } else {
    const int64_t fitting = row_bytes > 0 ? kBatchBytes / row_bytes : kRowsPerFetch;
    rows_per_fetch_ =
        static_cast<int>(std::clamp<int64_t>(fitting, kMinRowsPerFetch, kRowsPerFetch));
  }
  for (ub4 position = 1; position <= count; ++position) {
    Column& column = columns_[position - 1];
    const size_t rows = static_cast<size_t>(rows_per_fetch_);
    column.values.assign(rows * static_cast<size_t>(column.element_size), 0);
    column.indicators.assign(rows, 0);
    column.codes.assign(rows, 0);
    OCIDefine* define = nullptr;  // Freed with the statement.
    if (column.long_value) {
      column.long_lengths.assign(rows, 0);
      detail::CheckOci(
          fn, err,
          fn.DefineByPos2(st, &define, err, position, column.values.data(), column.element_size,
                          column.define_type, column.indicators.data(), column.long_lengths.data(),
                          column.codes.data(), oci::kDefault));
    } else {
      column.lengths.assign(rows, 0);
      detail::CheckOci(
          fn, err,
          fn.DefineByPos(st, &define, err, position, column.values.data(), column.element_size,
                         column.define_type, column.indicators.data(), column.lengths.data(),
                         column.codes.data(), oci::kDefault));
    }
    if (column.charset_form == oci::kCharsetFormNchar) {
      // The define of a national column takes the national form too.
      ub1 form = oci::kCharsetFormNchar;
      detail::CheckOci(fn, err,
                       fn.AttrSet(define, oci::kHtypeDefine, &form, 0, oci::kAttrCharsetForm, err));
    }
  }
}

void OracleQuery::Fetch() {
  const detail::OciSession& s = connection_.session();
  OCIStmt* st = statement_->get();
  ++fetch_calls_;
  const sword status = s.fn().StmtFetch2(st, s.error.get(), static_cast<ub4>(rows_per_fetch_),
                                         oci::kFetchNext, 0, oci::kDefault);
  // The last call answers "no data" and may still have placed rows.
  if (status == oci::kNoData) {
    last_batch_ = true;
  } else {
    // A truncated value gives "success with information": its cut text is used.
    detail::CheckOci(s.fn(), s.error.get(), status);
  }
  rows_in_batch_ =
      static_cast<int>(ReadAttribute<ub4>(s, st, oci::kHtypeStmt, oci::kAttrRowsFetched));
  if (rows_in_batch_ > rows_per_fetch_) {
    throw EngineError("The Oracle client placed more rows than were asked for");
  }
  if (rows_in_batch_ == 0) last_batch_ = true;
  current_ = 0;
  ++batches_;
}

void OracleQuery::Close() {
  statement_.reset();
  columns_.clear();
  rows_per_fetch_ = 0;
  rows_in_batch_ = 0;
  current_ = 0;
  batches_ = 0;
  last_batch_ = false;
  fetch_calls_ = 0;
  walking_ = false;
}

const OracleQuery::Column& OracleQuery::CheckedColumn(int index) const {
  if (index < 0 || index >= FieldCount()) {
    throw EngineError("Field index " + std::to_string(index) + " out of range");
  }
  return columns_[static_cast<size_t>(index)];
}

int OracleQuery::FieldCount() const { return static_cast<int>(columns_.size()); }

const std::string& OracleQuery::FieldName(int index) const { return CheckedColumn(index).name; }

base::ValueKind OracleQuery::FieldKind(int index) const {
  switch (CheckedColumn(index).define_type) {
    case oci::kSqltVnu:
      return base::ValueKind::kDecimal;
    case oci::kSqltDat:
      return base::ValueKind::kDateTime;
    case oci::kSqltBdouble:
      return base::ValueKind::kFloat;
    case oci::kSqltBol:
      return base::ValueKind::kBoolean;
    case oci::kSqltBin:
    case oci::kSqltLbi:
      return base::ValueKind::kBinary;
    default:
      return base::ValueKind::kText;
  }
}

std::string OracleQuery::FieldText(int index) const {
  const Column& column = CheckedColumn(index);
  if (EOF()) throw EngineError("No current record");
  const size_t row = static_cast<size_t>(current_);
  const sb2 indicator = column.indicators[row];
  if (indicator == -1) return "";
  const uint8_t* value = column.values.data() + row * static_cast<size_t>(column.element_size);
  const size_t length =
      std::min<size_t>(column.Length(row), static_cast<size_t>(column.element_size));
  switch (column.define_type) {
    case oci::kSqltVnu:
      return detail::NumberText(value, static_cast<size_t>(column.element_size), plain_forms());
    case oci::kSqltDat:
      return detail::DateText(value, plain_forms());
    case oci::kSqltBdouble: {
      double number;
      std::memcpy(&number, value, sizeof number);
      return detail::DoubleText(number, plain_forms());
    }
    case oci::kSqltBol: {
      int32_t truth;
      std::memcpy(&truth, value, sizeof truth);
      return truth != 0 ? "TRUE" : "FALSE";
    }
    case oci::kSqltBin:
    case oci::kSqltLbi:
      return detail::CutToCellLimit(detail::HexText(value, length));
    default: {
      std::string_view text(reinterpret_cast<const char*>(value), length);
      const bool truncated =
          indicator > 0 || indicator == -2 || column.codes[row] == oci::kColumnTruncated;
      if (truncated) text = detail::DropIncompleteTail(text);
      return detail::CutToCellLimit(std::string(text));
    }
  }
}

void OracleQuery::First() {
  if (!Active()) throw EngineError("The query is not open");
  if (batches_ > 1) throw EngineError("The result set can only be walked forward");
  current_ = 0;
}

void OracleQuery::Next() {
  if (EOF()) return;
  ++current_;
  if (current_ >= rows_in_batch_ && !last_batch_) Fetch();
}

bool OracleQuery::EOF() const { return !Active() || current_ >= rows_in_batch_; }

bool OracleQuery::NextRow(std::vector<std::string>& fields) {
  if (walking_) {
    Next();
  } else {
    First();
    walking_ = true;
  }
  if (EOF()) return false;
  const int count = FieldCount();
  fields.resize(static_cast<size_t>(count));
  for (int c = 0; c < count; ++c) fields[static_cast<size_t>(c)] = FieldText(c);
  return true;
}

}  // namespace quarrymint::engines::oracle
