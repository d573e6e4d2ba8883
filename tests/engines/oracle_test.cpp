/*
 * Checks the Oracle connection and query classes against a test double of the client library, so
 * the expected values come from tables that the tests fill themselves. In the fixture, SQL run
 * through db_ creates the data, Open logs on when needed and starts a query on the shared
 * connection, and a walk from First through Next until EOF yields each field as text. Failures are
 * expected as EngineError with an exact message, or for library loading with a few telling words
 * in it. The numbers pinned here are 256 rows per fetch, 16 when long values are selected, and
 * 32,767 UTF-16 code units per cell. Only the library-loading test does without the fixture,
 * because it chooses the library through environment variables.
 */
#include <dlfcn.h>

#include <clocale>
#include <cstdint>
#include <string>
#include <vector>

#include "engines/error.h"
#include "engines/oracle/detail/oci_library.h"
#include "engines/oracle/oracle_connection.h"
#include "engines/oracle/oracle_query.h"
#include "gtest/gtest.h"
#include "tests/engines/double_database.h"

// The end-of-result test is called EOF; the C library's macro of that name would replace it here.
#undef EOF

namespace quarrymint::engines::oracle {
namespace {

using testing::DoubleDatabase;
using testing::ScopedEnv;

// Holds plain pointers and owns nothing, so it is meant for string literals, as in the case tables
// below.
struct Login {
  const char* user;
  const char* password;
  const char* tns;
};

// Only stores the three values. Nothing is contacted until Connect, so a wrong login shows up
// there and not here.
void SetLogin(OracleConnection& connection, const Login& login) {
  connection.set_user(login.user);
  connection.set_password(login.password);
  connection.set_database(login.tns);
}

// Every record of the query, its fields' texts joined by "|".
std::vector<std::string> Records(OracleQuery& query) {
  std::vector<std::string> records;
  // First raises once the walk has left the first batch, so call this on a freshly opened query. A
  // query without rows gives an empty vector.
  for (query.First(); !query.EOF(); query.Next()) {
    std::string record;
    for (int c = 0; c < query.FieldCount(); ++c) {
      // The bar goes before every field but the first, so eight null fields give seven bars and
      // nothing else. Null and empty values look the same in the result.
      if (c > 0) record += "|";
      record += query.FieldText(c);
    }
    records.push_back(record);
  }
  return records;
}

class OracleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The locale belongs to the whole process, so it is set again for every test. A fatal failure
    // in SetUp keeps the test body from running.
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    SetLogin(connection_, {"scott", "tiger", "ORCL"});
  }

  // The returned reference points into query_, so the next call destroys the object behind an
  // earlier reference. The query is stored before its Open runs. When that Open raises, the failed
  // object is therefore still there, and tests can ask it for Active and EOF.
  OracleQuery& Open(const std::string& sql) {
    if (!connection_.Connected()) connection_.Connect();
    query_ = std::make_unique<OracleQuery>(connection_);
    query_->set_sql(sql);
    query_->Open();
    return *query_;
  }

  // Members are destroyed in reverse order: the query first, then the connection it was built on,
  // then the database. Keep this order when adding members.
  DoubleDatabase db_;
  OracleConnection connection_;
  std::unique_ptr<OracleQuery> query_;
};

TEST_F(OracleTest, ConnectsWithTheStoredLogin) {
  EXPECT_EQ(connection_.protocol(), "oracle");
  EXPECT_FALSE(connection_.Connected());
  connection_.Connect();
  EXPECT_TRUE(connection_.Connected());
  EXPECT_EQ(connection_.user(), "scott");
  EXPECT_EQ(connection_.database(), "ORCL");
  connection_.Disconnect();
  EXPECT_FALSE(connection_.Connected());
}

TEST_F(OracleTest, LogOnFailuresCarryTheClientsMessage) {
  const struct {
    // The case with all three parts empty expects the connect identifier error and not the one
    // about the password.
    Login login;
    const char* message;
  } cases[] = {
      {{"scott", "tiger", "NOWHERE"},
       "ORA-12154: TNS:could not resolve the connect identifier specified"},
      {{"scott", "wrong", "ORCL"}, "ORA-01017: invalid username/password; logon denied"},
      {{"qm", "Secret1", "ORCL"}, "ORA-01017: invalid username/password; logon denied"},
      {{"", "", ""}, "ORA-12154: TNS:could not resolve the connect identifier specified"},
  };
  for (const auto& c : cases) {
    // A new connection per case keeps one failed login from influencing the next.
    OracleConnection connection;
    SetLogin(connection, c.login);
    try {
      connection.Connect();
      // ADD_FAILURE does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << "no error for " << c.login.user << "@" << c.login.tns;
    } catch (const EngineError& error) {
      EXPECT_STREQ(error.what(), c.message);
      // The message must not reveal the password. An empty password would be found at position 0
      // of any text, so a control character that none of the expected messages contains is
      // searched for instead.
      EXPECT_EQ(std::string(error.what()).find(c.login.password[0] ? c.login.password : "\x01"),
                std::string::npos);
    }
    EXPECT_FALSE(connection.Connected());
  }
  // The same login on the other entry is accepted.
  OracleConnection other;
  // The entry is written in lower case here and as "TESTDB" in a later test, and both must be
  // accepted.
  SetLogin(other, {"qm", "Secret1", "testdb"});
  other.Connect();
  EXPECT_TRUE(other.Connected());
}

// Uses TEST and not TEST_F, so no fixture object is set up around the variables. Each block holds
// its own ScopedEnv and connection, which end with the block before the next setting is tried.
TEST(OracleLibraryTest, ALibraryThatDoesNotLoadIsNamed) {
  {
    ScopedEnv named("QM_OCI_LIBRARY", "/nonexistent/libclntsh.so.19.1");
    // Constructed outside the try block: creating a connection must succeed without a usable
    // library, and the error is due only at Connect.
    OracleConnection connection;
    try {
      connection.Connect();
      // FAIL returns from the whole test, so the later blocks are skipped if a connection is made
      // here.
      FAIL() << "connected without a library";
    } catch (const EngineError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find("/nonexistent/libclntsh.so.19.1"), std::string::npos) << message;
      // Besides the path, the message has to carry the system's reason for the failed load.
      EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
    }
    EXPECT_FALSE(connection.Connected());
  }
  {
    // Searched by name: this machine has no Oracle client.
    ScopedEnv unset("QM_OCI_LIBRARY", std::nullopt);
    // Cleared too, so that a setting on the machine running the tests cannot influence the search.
    ScopedEnv home("ORACLE_HOME", std::nullopt);
    OracleConnection connection;
    try {
      connection.Connect();
      FAIL() << "connected without a library";
    } catch (const EngineError& error) {
      EXPECT_NE(std::string(error.what()).find("libclntsh.so"), std::string::npos) << error.what();
    }
  }
  {
    // A library that loads but is not an Oracle client.
    ScopedEnv named("QM_OCI_LIBRARY", "libm.so.6");
    OracleConnection connection;
    try {
      connection.Connect();
      FAIL() << "connected through libm";
    } catch (const EngineError& error) {
      // The file itself loads, so the error has to come from looking up the functions, and it must
      // name the one that was not found.
      EXPECT_NE(std::string(error.what()).find("OCIEnvNlsCreate"), std::string::npos)
          << error.what();
    }
  }
}

// The rows pin several forms at once: 1e20 is written out in full without an exponent, a date at
// midnight has no time part, and binary values become upper-case hexadecimal digits. Empty text,
// empty binary and null all give an empty field.
TEST_F(OracleTest, ValuesOfEveryKindAsText) {
  db_.Exec(
      "create table kinds(n integer, r real, t varchar(20), d date, b blob(4), c clob,"
      " l longblob, x number_text);"
      "insert into kinds values (42, 2.5, 'Grüße', '1992-11-30 15:17:00', x'00ff10',"
      " 'long text', x'cafe', '-1234567890123456789012345678901234567');"
      "insert into kinds values (-7, 1e20, '', '2026-12-14', x'', 'c', x'01', '0.001');"
      "insert into kinds values (null, null, null, null, null, null, null, null);");
  OracleQuery& query = Open("select * from kinds");
  ASSERT_EQ(query.FieldCount(), 8);
  const char* names[] = {"N", "R", "T", "D", "B", "C", "L", "X"};
  // The columns were created with lower-case names, and their labels come back in upper case.
  for (int c = 0; c < 8; ++c) EXPECT_EQ(query.FieldName(c), names[c]);
  EXPECT_EQ(Records(query), (std::vector<std::string>{
                                "42|2.5|Grüße|11/30/1992 15:17:00|00FF10|long text|CAFE|"
                                "-1234567890123456789012345678901234567",
                                "-7|100000000000000000000||12/14/2026||c|01|0.001",
                                "|||||||",
                            }));
}

// All the types share one table and one row, so they are also fetched side by side. Trailing
// blanks of the fixed-width character types must survive, and a year before the era keeps its
// minus sign.
TEST_F(OracleTest, EveryColumnTypeWithATextForm) {
  // One column per case: its declared type in the double (see oci_double.cpp), the value stored,
  // the text expected.
  const struct {
    const char* type;
    const char* value;
    const char* text;
  } cases[] = {
      {"varchar(10)", "'Grüße'", "Grüße"},                         // 1
      {"char(4)", "'ab  '", "ab  "},                               // 96
      {"nvarchar(10)", "'Zoë'", "Zoë"},                            // 1, national
      {"nchar(3)", "'Ωμ '", "Ωμ "},                                // 96, national
      {"integer", "-42", "-42"},                                   // 2
      {"number_text", "'0.5'", "0.5"},                             // 2
      {"number_text", "'~'", "~"},                                 // 2, positive infinity
      {"number_text", "'-~'", "-~"},                               // 2, negative infinity
      {"sqlt(3)", "12", "12"},                                     // SQLT_INT
      {"sqlt(4)", "0.25", "0.25"},                                 // SQLT_FLT
      {"sqlt(7)", "'-1234.5'", "-1234.5"},                         // SQLT_PDN
      {"sqlt(68)", "7", "7"},                                      // SQLT_UIN
      {"binary_float", "1.5", "1.5"},                              // 100
      {"binary_double", "0.1", "0.1"},                             // 101
      {"long", "'a LONG text'", "a LONG text"},                    // 8
      {"blob(4)", "x'0aff'", "0AFF"},                              // 23
      {"long_raw", "x'c0ffee'", "C0FFEE"},                         // 24
      {"date", "'0001-01-01'", "01/01/0001"},                      // 12
      {"date", "'-4712-01-01 12:00:00'", "01/01/-4712 12:00:00"},  // 12, before the era
      {"timestamp", "'14-DEC-26 05.31.42.000000 PM'", "14-DEC-26 05.31.42.000000 PM"},  // 187
      {"sqlt(188)", "'14-DEC-26 05.31.42 PM +01:00'", "14-DEC-26 05.31.42 PM +01:00"},
      {"sqlt(232)", "'14-DEC-26 05.31.42 PM'", "14-DEC-26 05.31.42 PM"},
      {"sqlt(189)", "'+02-03'", "+02-03"},
      {"sqlt(190)", "'+01 02:03:04.000000'", "+01 02:03:04.000000"},
      {"sqlt(11)", "'AAAR3sAAEAAAACXAAA'", "AAAR3sAAEAAAACXAAA"},     // 11
      {"rowid", "'AAAR3sAAEAAAACXAAB'", "AAAR3sAAEAAAACXAAB"},        // 104
      {"clob", "'a CLOB'", "a CLOB"},                                 // 112
      {"nclob", "'an NCLOB: ½'", "an NCLOB: ½"},                      // 112, national
      {"longblob", "x'00'", "00"},                                    // 113
      {"boolean", "1", "TRUE"},                                       // 252
      {"boolean", "0", "FALSE"},                                      // 252
      {"sqlt(6)", "'12.75'", "12.75"},                                // SQLT_VNU
      {"sqlt(246)", "-7", "-7"},                                      // SMALLINT
      {"sqlt(21)", "1.5", "1.5"},                                     // SQLT_BFLOAT
      {"sqlt(22)", "0.1", "0.1"},                                     // SQLT_BDOUBLE
      {"sqlt(9)", "'a VCS text'", "a VCS text"},                      // SQLT_VCS
      {"sqlt(156)", "'1992-11-30 15:17:00'", "11/30/1992 15:17:00"},  // SQLT_ODT
      {"sqlt(184)", "'2026-12-14'", "12/14/2026"},                    // SQLT_DATE (ANSI)
  };
  // Four lists grow in step, so position i means the same column in each. The first case gives "c0
  // varchar(10)" and "c0", and the second appends ", c1 char(4)" and ", c1".
  std::string columns, values, select, expected;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = "c" + std::to_string(i);
    columns += (i > 0 ? ", " : "") + name + " " + cases[i].type;
    // The std::string wrapper is needed because both operands are character pointers, which cannot
    // be added. In the line above, name is already a string.
    values += std::string(i > 0 ? ", " : "") + cases[i].value;
    select += (i > 0 ? ", " : "") + name;
    expected += std::string(i > 0 ? "|" : "") + cases[i].text;
  }
  // A UROWID of 300 characters, more than the formatted types get.
  const std::string urowid = "*" + std::string(299, 'B');
  db_.Exec("create table kinds(" + columns + ", u urowid); insert into kinds values (" + values +
           ", '" + urowid + "')");
  EXPECT_EQ(Records(Open("select " + select + ", u from kinds")),
            (std::vector<std::string>{expected + "|" + urowid}));
}

// Of the values listed here, only the dates differ from their ordinary text: 11/30/1992 15:17:00
// becomes 1992-11-30 15:17:00. A timestamp counts as text, so its form is left alone.
TEST_F(OracleTest, KindsOfTheColumnsAndTheirPlainForms) {
  // One column per case: its declared type in the double, the value, its kind, the plain form.
  const struct {
    const char* type;
    const char* value;
    base::ValueKind kind;
    const char* plain;
  } cases[] = {
      {"varchar(10)", "'Grüße'", base::ValueKind::kText, "Grüße"},
      {"integer", "-42", base::ValueKind::kDecimal, "-42"},
      {"number_text", "'0.5'", base::ValueKind::kDecimal, "0.5"},
      {"number_text", "'~'", base::ValueKind::kDecimal, "~"},
      {"binary_double", "0.1", base::ValueKind::kFloat, "0.1"},
      {"date", "'1992-11-30 15:17:00'", base::ValueKind::kDateTime, "1992-11-30 15:17:00"},
      {"date", "'-4712-01-01 12:00:00'", base::ValueKind::kDateTime, "-4712-01-01 12:00:00"},
      {"timestamp", "'14-DEC-26 05.31.42.000000 PM'", base::ValueKind::kText,
       "14-DEC-26 05.31.42.000000 PM"},
      {"boolean", "1", base::ValueKind::kBoolean, "TRUE"},
      {"long_raw", "x'c0ffee'", base::ValueKind::kBinary, "C0FFEE"},
  };
  std::string columns, values, select, expected;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = "c" + std::to_string(i);
    columns += (i > 0 ? ", " : "") + name + " " + cases[i].type;
    values += std::string(i > 0 ? ", " : "") + cases[i].value;
    select += (i > 0 ? ", " : "") + name;
    expected += std::string(i > 0 ? "|" : "") + cases[i].plain;
  }
  db_.Exec("create table kinds(" + columns + "); insert into kinds values (" + values + ")");
  OracleQuery& query = Open("select " + select + " from kinds");
  // The kinds are read right after Open, so they must be known before any row has been visited.
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(query.FieldKind(static_cast<int>(i)), cases[i].kind) << cases[i].type;
  }
  // Called after Open and before the walk, so that it applies to every row Records reads.
  query.UsePlainForms();
  EXPECT_EQ(Records(query), (std::vector<std::string>{expected}));
}

// The error has to come out of Open itself, although the table holds three rows. The integer
// column in front of V checks that the message names the column at fault and not simply the first
// one. Codes 115 and 155 expect the number in place of a type name.
TEST_F(OracleTest, ColumnTypesWithoutATextFormFailBeforeAnyFetch) {
  const char* const kTail = ", which cannot be written to a cell; convert it in the SQL text";
  const struct {
    int code;
    std::string message;
  } cases[] = {
      {108, std::string("Column \"V\" has the Oracle type OBJECT") + kTail +
                " (usually with XMLSERIALIZE for XMLTYPE, SDO_UTIL.TO_WKTGEOMETRY for "
                "SDO_GEOMETRY, or its attributes one by one)"},
      {110, std::string("Column \"V\" has the Oracle type REF") + kTail +
                " (usually with REFTOHEX, or DEREF and the object's attributes)"},
      {111, std::string("Column \"V\" has the Oracle type REF") + kTail +
                " (usually with REFTOHEX, or DEREF and the object's attributes)"},
      {114, std::string("Column \"V\" has the Oracle type BFILE") + kTail +
                " (usually with TO_BLOB, or DBMS_LOB over the file)"},
      {116, std::string("Column \"V\" has the Oracle type CURSOR") + kTail +
                " (usually with a join in place of the CURSOR expression)"},
      {119, std::string("Column \"V\" has the Oracle type JSON") + kTail +
                " (usually with JSON_SERIALIZE)"},
      {122, std::string("Column \"V\" has the Oracle type COLLECTION") + kTail +
                " (usually with TABLE() and the elements' values, or JSON_ARRAYAGG)"},
      {127, std::string("Column \"V\" has the Oracle type VECTOR") + kTail +
                " (usually with VECTOR_SERIALIZE)"},
      {250, std::string("Column \"V\" has the Oracle type RECORD") + kTail +
                " (usually with its fields one by one)"},
      {115, std::string("Column \"V\" has the Oracle type code 115") + kTail +
                " (usually with TO_CHAR or DBMS_LOB)"},
      {155, std::string("Column \"V\" has the Oracle type code 155") + kTail +
                " (usually with TO_CHAR or DBMS_LOB)"},
  };
  for (const auto& c : cases) {
    const std::string table = "t" + std::to_string(c.code);
    db_.Fill(table, "i integer, v sqlt(" + std::to_string(c.code) + ")", "i, 'x'", 3);
    try {
      Open("select i, v from " + table);
      ADD_FAILURE() << "no error for code " << c.code;
    } catch (const EngineError& error) {
      // One side is a std::string, so this compares the contents and not the pointers.
      EXPECT_EQ(error.what(), c.message);
    }
    EXPECT_FALSE(query_->Active());
  }
}

// A text of exactly `units` UTF-16 code units made of `pieces` taken in turn (a piece that would
// pass `units` is replaced by "a"), and the characters it is made of.
struct UnitText {
  std::string text;
  // Kept apart from the text so that a test can cut at a whole character without decoding UTF-8
  // again.
  std::vector<std::string> characters;
};
// Each piece must be a single character, and the list must not be empty because it is indexed
// modulo its size. With the pieces "a" and an emoji and 5 units, the counts run 1, 3, 4; another
// emoji would make 6, so an "a" ends the text at exactly 5.
UnitText TextOfUnits(const std::vector<std::string>& pieces, size_t units) {
  UnitText out;
  size_t count = 0;
  for (size_t i = 0; count < units; ++i) {
    std::string piece = pieces[i % pieces.size()];
    // A character of four UTF-8 bytes lies outside the basic plane and takes a surrogate pair, two
    // units, in UTF-16. Shorter ones take a single unit.
    size_t width = piece.size() == 4 ? 2 : 1;
    if (count + width > units) {
      piece = "a";
      width = 1;
    }
    out.text += piece;
    out.characters.push_back(piece);
    count += width;
  }
  return out;
}

TEST_F(OracleTest, LongTextsArriveWholeUpToTheCellLimitInAnyScript) {
  const std::string cjk = "\xE4\xB8\xAD", emoji = "\xF0\x9F\x98\x80", accent = "\xC3\xA9";
  const struct {
    const char* script;
    std::vector<std::string> pieces;
  } scripts[] = {
      {"CJK", {cjk}},
      {"emoji", {emoji}},
      {"mixed", {cjk, "a", emoji, accent}},
      {"emoji first", {"a", emoji}},
  };
  // Values well below the limit, one under it, exactly on it, one over it and far beyond it.
  const size_t kUnits[] = {25000, 32766, 32767, 32768, 40000};
  const char* const kTypes[] = {"clob", "nclob", "long"};
  for (const char* type : kTypes) {
    for (const auto& script : scripts) {
      std::vector<UnitText> texts;
      std::string rows;
      for (size_t units : kUnits) {
        texts.push_back(TextOfUnits(script.pieces, units));
        rows += std::string(rows.empty() ? "" : ", ") + "(" + std::to_string(texts.size()) + ", '" +
                texts.back().text + "')";
      }
      db_.Exec(std::string("drop table if exists texts; create table texts(i integer, t ") + type +
               "); insert into texts values " + rows);
      // Ordering by i ties each row to its entry in texts, which is looked up by row position.
      OracleQuery& query = Open("select i, t from texts order by i");
      size_t row = 0;
      for (query.First(); !query.EOF(); query.Next(), ++row) {
        // Whole up to 32,767 units; longer ones keep the characters that fit in 32,767.
        std::string expected;
        size_t units = 0;
        for (const std::string& character : texts[row].characters) {
          const size_t width = character.size() == 4 ? 2 : 1;
          // Stops at the first character that does not fit, so no narrower one further on is
          // pulled forward. For 32,768 units of emoji, 16,383 of them make 32,766 units and the
          // next would make 32,768, so the result stays one unit short of the limit.
          if (units + width > 32767) break;
          expected += character;
          units += width;
        }
        // Compared inside EXPECT_TRUE so that a failure prints the sizes and not two texts of up
        // to about 98,000 bytes.
        EXPECT_TRUE(query.FieldText(1) == expected)
            << type << ", " << script.script << ", " << kUnits[row] << " units: got "
            << query.FieldText(1).size() << " bytes, expected " << expected.size();
      }
      // Without this check a query that returned no rows would pass, since the loop body would not
      // run.
      EXPECT_EQ(row, std::size(kUnits));
    }
  }
}

// A byte gives two digits and the limit is odd, so a cut value ends in the middle of a byte:
// 16,384 bytes would need 32,768 digits, and the last one is dropped.
TEST_F(OracleTest, LongBinaryValuesFillACellWithHexadecimalDigits) {
  // 16,383 bytes give 32,766 digits; from 16,384 bytes on, the 32,767 digits a cell holds.
  db_.Exec(
      "create table raws(i integer, b longblob, l long_raw);"
      "insert into raws values (1, zeroblob(16383), x'ab'), (2, zeroblob(16384), zeroblob(16384)),"
      " (3, zeroblob(16385), zeroblob(20000))");
  OracleQuery& query = Open("select b, l from raws order by i");
  const std::vector<std::string> expected[] = {
      {std::string(32766, '0'), "AB"},
      {std::string(32767, '0'), std::string(32767, '0')},
      {std::string(32767, '0'), std::string(32767, '0')},
  };
  size_t row = 0;
  for (query.First(); !query.EOF(); query.Next(), ++row) {
    // Guards the index into expected, should more rows arrive than were inserted.
    ASSERT_LT(row, std::size(expected));
    EXPECT_EQ(query.FieldText(0), expected[row][0]) << row;
    EXPECT_EQ(query.FieldText(1), expected[row][1]) << row;
  }
  EXPECT_EQ(row, 3u);
}

TEST_F(OracleTest, TheClientLibraryIsLoadedOnceAndStaysLoaded) {
  Open("select * from dual");
  // The query is released before the connection it was opened on is closed.
  query_.reset();
  connection_.Disconnect();
  {
    OracleConnection second;
    SetLogin(second, {"qm", "Secret1", "TESTDB"});
    second.Connect();
  }
  // With every connection gone the file is still mapped: a load that only looks finds it.
  void* still = ::dlopen(QM_OCI_DOUBLE, RTLD_NOW | RTLD_NOLOAD);
  // With RTLD_NOLOAD, dlopen returns null for a file that is not mapped. On success it adds a
  // reference, which has to be given back.
  EXPECT_NE(still, nullptr);
  if (still != nullptr) ::dlclose(still);  // Only the reference just taken.
  EXPECT_EQ(detail::OciLibrary::Load(), detail::OciLibrary::Load());
}

TEST_F(OracleTest, AnEnvironmentWithInformationIsUsed) {
  // Must be in place before Open, since that is where the connection is made. It needs a name,
  // because an unnamed temporary would be gone at the end of the statement.
  ScopedEnv info("QM_OCI_DOUBLE_ENV_INFO", "1");
  EXPECT_EQ(Records(Open("select * from dual")), (std::vector<std::string>{"X"}));
}

// Labels are settled from left to right. The second A becomes A_1, so the column really called A_1
// finds its name taken and becomes A_1_1. The fourth column finds A and A_1 in use and gets A_2.
TEST_F(OracleTest, RepeatedLabelsGetTheFirstFreeSuffix) {
  OracleQuery& query = Open("select 1 as a, 2 as a, 3 as a_1, 4 as a, 5 as b from dual");
  std::vector<std::string> names;
  for (int c = 0; c < query.FieldCount(); ++c) names.push_back(query.FieldName(c));
  EXPECT_EQ(names, (std::vector<std::string>{"A", "A_1", "A_1_1", "A_2", "B"}));
  EXPECT_EQ(Records(query), (std::vector<std::string>{"1|2|3|4|5"}));
  Open("select * from dual");
  // Goes through query_ because the reference named query died with the Open above.
  EXPECT_EQ(Records(*query_), (std::vector<std::string>{"X"}));
}

// A batch that is not full also reports the end, so 255 rows need one call. 256 rows fill the
// first batch exactly, and a second, empty call is needed to learn that nothing follows. 1000 rows
// are three full batches and one of 232.
TEST_F(OracleTest, ArrayFetchKeepsEveryRowInOrder) {
  // 256 rows per call; the last call answers "no data", with or without rows.
  const struct {
    int rows;
    int64_t fetch_calls;
  } cases[] = {{0, 1}, {1, 1}, {255, 1}, {256, 2}, {1000, 4}};
  for (const auto& c : cases) {
    const std::string table = "t" + std::to_string(c.rows);
    db_.Fill(table, "i integer, s varchar(12)", "i, 'row ' || i", c.rows);
    OracleQuery& query = Open("select i, s from " + table + " order by i");
    EXPECT_EQ(query.RowsPerFetch(), 256);
    // Fill numbers its rows from 1. The counter ends one past the last row, hence the subtraction
    // below.
    int expected = 1;
    for (query.First(); !query.EOF(); query.Next(), ++expected) {
      ASSERT_EQ(query.FieldText(0), std::to_string(expected));
      ASSERT_EQ(query.FieldText(1), "row " + std::to_string(expected));
    }
    EXPECT_EQ(expected - 1, c.rows);
    EXPECT_EQ(query.FetchCalls(), c.fetch_calls) << c.rows << " rows";
  }
}

// In the filling SQL, hex turns 25000 + i zero bytes into twice as many zeros, replace makes each
// pair "ab", and substr shortens the result to 40000 + i letters. Every value is thus longer than
// a cell.
TEST_F(OracleTest, LongValuesComeFewRowsAtATimeAndAreCutAtTheCellLimit) {
  // 40 rows of a CLOB of 40,000 + i letters and a BLOB of 20,000 bytes.
  db_.Fill("lobs", "i integer, c clob, b longblob",
           "i, substr(replace(hex(zeroblob(25000 + i)), '00', 'ab'), 1, 40000 + i),"
           " zeroblob(20000)",
           40);
  OracleQuery& query = Open("select i, c, b from lobs order by i");
  EXPECT_EQ(query.RowsPerFetch(), 16);
  int row = 0;
  for (query.First(); !query.EOF(); query.Next()) {
    ++row;
    ASSERT_EQ(query.FieldText(0), std::to_string(row));
    const std::string text = query.FieldText(1);
    // The letters are plain ASCII, so bytes and UTF-16 units are the same number here.
    ASSERT_EQ(text.size(), 32767u);
    ASSERT_EQ(text.substr(0, 4), "abab");
    const std::string hex = query.FieldText(2);
    ASSERT_EQ(hex, std::string(32767, '0'));
  }
  EXPECT_EQ(row, 40);
  // 40 rows at 16 a call arrive as 16, 16 and 8, and the last, short batch already reports the
  // end.
  EXPECT_EQ(query.FetchCalls(), 3);
}

TEST_F(OracleTest, ATruncatedTextLosesNoHalfCharacter) {
  // VARCHAR(4) gets 16 bytes per value; the double cuts longer ones and reports it.
  db_.Exec(
      "create table narrow(t varchar(4));"
      "insert into narrow values ('abcdefghijklmnopqrstuvwxyz');"
      "insert into narrow values ('a' || 'éééééééé');"
      "insert into narrow values ('abcd');");
  OracleQuery& query = Open("select t from narrow");
  // The second value takes 1 + 8 * 2 = 17 bytes. Cut at 16, it would end in half an "é", so that
  // stray byte goes too and seven whole ones remain.
  EXPECT_EQ(Records(query), (std::vector<std::string>{"abcdefghijklmnop", "aééééééé", "abcd"}));
}

// The trailing semicolon is passed on as written and not stripped, so the client rejects it. The
// message for the delete statement is worded by the engine and has no ORA number.
TEST_F(OracleTest, AStatementThatFailsOrIsNoQueryRaises) {
  db_.Fill("kept", "i integer", "i", 3);
  const struct {
    const char* sql;
    const char* message;
  } cases[] = {
      {"select * from missing_table", "ORA-00942: table or view does not exist"},
      {"select count(*) from kept;\n", "ORA-00911: invalid character"},
      {"delete from kept", "The SQL text is not a query: it gives no result set to open"},
  };
  for (const auto& c : cases) {
    try {
      Open(c.sql);
      ADD_FAILURE() << "no error for " << c.sql;
    } catch (const EngineError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
    EXPECT_FALSE(query_->Active());
    // A query that failed to open reports its end at once, so a loop over it would not run.
    EXPECT_TRUE(query_->EOF());
  }
  // The count shows that the rejected delete removed nothing, and that the connection remains
  // usable after the errors.
  EXPECT_EQ(Records(Open("select count(*) from kept")), (std::vector<std::string>{"3"}));
}

TEST_F(OracleTest, TheWalkIsForwardOnly) {
  db_.Fill("many", "i integer", "i", 600);
  OracleQuery& query = Open("select i from many order by i");
  query.First();
  query.Next();
  EXPECT_EQ(query.FieldText(0), "2");
  query.First();  // Still in the first batch.
  EXPECT_EQ(query.FieldText(0), "1");
  // 300 steps from row 1 lead to row 301, which lies in the second batch of 256. The first batch
  // has been given up by then, so First can no longer go back and must raise instead of starting
  // at a wrong row.
  for (int i = 0; i < 300; ++i) query.Next();
  EXPECT_EQ(query.FieldText(0), "301");
  EXPECT_THROW(query.First(), EngineError);
  query.Close();
  EXPECT_TRUE(query.EOF());
  // Close drops the column descriptions as well, so field positions from before it are no longer
  // valid.
  EXPECT_EQ(query.FieldCount(), 0);
}

}  // namespace
}  // namespace quarrymint::engines::oracle
