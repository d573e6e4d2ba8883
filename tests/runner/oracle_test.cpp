/*
 * Drives an Oracle connection and query against tables that a DoubleDatabase holds, and compares
 * the texts, names, fetch counts and error messages that come back. In the fixture a test fills
 * its tables through db_, then Open connects if needed, builds a fresh query and opens it, and the
 * rows are walked from First by Next until EOF. Connection and query are shared members, so an
 * opened query lasts only until the next Open. The library tests stand outside the fixture and
 * choose through the environment which client library is loaded.
 */
#include <clocale>
#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "runner/error.h"
#include "runner/oracle_connection.h"
#include "runner/oracle_query.h"
#include "test_support.h"

namespace quarrymint::runner {
namespace {

using testing::DoubleDatabase;
using testing::ScopedEnv;

// Bare pointers are enough because the logins here are brace lists of string literals, which live
// as long as the program.
struct Login {
  const char* user;
  const char* password;
  const char* tns;
};

// Only stores the login; nothing is contacted until Connect. The tns entry goes in as the
// database, so database() gives "ORCL" back.
void SetLogin(OracleConnection& connection, const Login& login) {
  connection.set_user(login.user);
  connection.set_password(login.password);
  connection.set_database(login.tns);
}

// Every record of the query, its fields' texts joined by "|".
std::vector<std::string> Records(OracleQuery& query) {
  std::vector<std::string> records;
  // A result without rows is at EOF right after First, so it gives an empty vector.
  for (query.First(); !query.EOF(); query.Next()) {
    std::string record;
    for (int c = 0; c < query.FieldCount(); ++c) {
      // Bars stand between fields only: eight nulls give seven bars, and a null looks the same as
      // an empty text.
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
    // The locale belongs to the whole process, so each test sets its own start. "C" has the
    // decimal point that texts such as "2.5" expect.
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    SetLogin(connection_, {"scott", "tiger", "ORCL"});
  }

  // Returns a reference into query_, which the next Open destroys; don't keep an earlier one. The
  // connection is made on the first call and kept for later ones.
  OracleQuery& Open(const std::string& sql) {
    if (!connection_.Connected()) connection_.Connect();
    query_ = std::make_unique<OracleQuery>(connection_);
    query_->set_sql(sql);
    // Runs after query_ is set, so when it throws, a test can still look at the failed query
    // through query_.
    query_->Open();
    return *query_;
  }

  // Members are destroyed in reverse order: the query goes before the connection it was built on,
  // and the database goes last.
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
    Login login;
    const char* message;
  } cases[] = {
      {{"scott", "tiger", "NOWHERE"},
       "ORA-12154: TNS:could not resolve the connect identifier specified"},
      {{"scott", "wrong", "ORCL"}, "ORA-01017: invalid username/password; logon denied"},
      {{"qm", "Secret1", "ORCL"}, "ORA-01017: invalid username/password; logon denied"},
      {{"", "", ""}, "ORA-12154: TNS:could not resolve the connect identifier specified"},
  };
  // The third login is right for "testdb" but not for "ORCL", so a password counts for one entry
  // only. ADD_FAILURE lets the remaining cases run, where FAIL would leave the test.
  for (const auto& c : cases) {
    OracleConnection connection;
    SetLogin(connection, c.login);
    try {
      connection.Connect();
      ADD_FAILURE() << "no error for " << c.login.user << "@" << c.login.tns;
    } catch (const RunnerError& error) {
      EXPECT_STREQ(error.what(), c.message);
      // The message must not reveal the password. An empty needle is found at position 0 of any
      // string, so an empty password is replaced by a byte that none of the messages contains.
      EXPECT_EQ(std::string(error.what()).find(c.login.password[0] ? c.login.password : "\x01"),
                std::string::npos);
    }
    EXPECT_FALSE(connection.Connected());
  }
  // The same login on the other entry is accepted.
  OracleConnection other;
  SetLogin(other, {"qm", "Secret1", "testdb"});
  other.Connect();
  EXPECT_TRUE(other.Connected());
}

TEST(OracleLibraryTest, ALibraryThatDoesNotLoadIsNamed) {
  {
    // Each case has its own block, so its connection and its setting end before the next case
    // begins.
    ScopedEnv named("QM_OCI_LIBRARY", "/nonexistent/libclntsh.so.19.1");
    OracleConnection connection;
    try {
      connection.Connect();
      FAIL() << "connected without a library";
    } catch (const RunnerError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find("/nonexistent/libclntsh.so.19.1"), std::string::npos) << message;
      EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
    }
    EXPECT_FALSE(connection.Connected());
  }
  {
    // Searched by name: this machine has no Oracle client.
    ScopedEnv unset("QM_OCI_LIBRARY", std::nullopt);
    // Cleared too, so that a home set in the calling shell has no say in the search.
    ScopedEnv home("ORACLE_HOME", std::nullopt);
    OracleConnection connection;
    try {
      connection.Connect();
      FAIL() << "connected without a library";
    } catch (const RunnerError& error) {
      EXPECT_NE(std::string(error.what()).find("libclntsh.so"), std::string::npos) << error.what();
    }
  }
  {
    // A library that loads but is not an Oracle client.
    ScopedEnv named("QM_OCI_LIBRARY", "libm.so.6");
    OracleConnection connection;
    try {
      // The maths library loads, so the error has to come from looking up a client function, and
      // it names that function.
      connection.Connect();
      FAIL() << "connected through libm";
    } catch (const RunnerError& error) {
      EXPECT_NE(std::string(error.what()).find("OCIEnvNlsCreate"), std::string::npos)
          << error.what();
    }
  }
}

TEST_F(OracleTest, ValuesOfEveryKindAsText) {
  // The 37-digit number fits neither a 64-bit integer nor a double without loss, so it comes back
  // whole only if it travels as text.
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
  for (int c = 0; c < 8; ++c) EXPECT_EQ(query.FieldName(c), names[c]);
  // 1e20 is written out without an exponent, bytes become upper-case hex, and a date at midnight
  // drops its time: 2026-12-14 gives "12/14/2026".
  EXPECT_EQ(Records(query), (std::vector<std::string>{
                                "42|2.5|Grüße|11/30/1992 15:17:00|00FF10|long text|CAFE|"
                                "-1234567890123456789012345678901234567",
                                "-7|100000000000000000000||12/14/2026||c|01|0.001",
                                "|||||||",
                            }));
}

TEST_F(OracleTest, RepeatedLabelsGetTheFirstFreeSuffix) {
  OracleQuery& query = Open("select 1 as a, 2 as a, 3 as a_1, 4 as a, 5 as b from dual");
  std::vector<std::string> names;
  for (int c = 0; c < query.FieldCount(); ++c) names.push_back(query.FieldName(c));
  // The second A becomes A_1. The real a_1 then finds its name taken and becomes A_1_1, and the
  // last A skips A_1 and gets A_2.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "A_1", "A_1_1", "A_2", "B"}));
  EXPECT_EQ(Records(query), (std::vector<std::string>{"1|2|3|4|5"}));
  // This Open destroys the query that `query` refers to, so the next line reads through query_.
  Open("select * from dual");
  EXPECT_EQ(Records(*query_), (std::vector<std::string>{"X"}));
}

TEST_F(OracleTest, ArrayFetchKeepsEveryRowInOrder) {
  // 256 rows per call; the last call answers "no data", with or without rows.
  const struct {
    int rows;
    // 255 rows fall short of 256, so one call also tells the end. Exactly 256 fill the first call
    // and need a second to learn that nothing follows. 1000 rows take three full calls and one of
    // 232.
    int64_t fetch_calls;
  } cases[] = {{0, 1}, {1, 1}, {255, 1}, {256, 2}, {1000, 4}};
  for (const auto& c : cases) {
    const std::string table = "t" + std::to_string(c.rows);
    db_.Fill(table, "i integer, s varchar(12)", "i, 'row ' || i", c.rows);
    OracleQuery& query = Open("select i, s from " + table + " order by i");
    EXPECT_EQ(query.RowsPerFetch(), 256);
    int expected = 1;
    for (query.First(); !query.EOF(); query.Next(), ++expected) {
      ASSERT_EQ(query.FieldText(0), std::to_string(expected));
      ASSERT_EQ(query.FieldText(1), "row " + std::to_string(expected));
    }
    // The counter starts at 1, like the rows of Fill, and ends one past the last row; with no rows
    // it stays 1 and gives 0.
    EXPECT_EQ(expected - 1, c.rows);
    EXPECT_EQ(query.FetchCalls(), c.fetch_calls) << c.rows << " rows";
  }
}

TEST_F(OracleTest, LongValuesComeFewRowsAtATimeAndAreCutAtTheCellLimit) {
  // 40 rows of a CLOB of 40,000 + i letters and a BLOB of 20,000 bytes.
  db_.Fill("lobs", "i integer, c clob, b longblob",
           "i, substr(replace(hex(zeroblob(25000 + i)), '00', 'ab'), 1, 40000 + i),"
           " zeroblob(20000)",
           40);
  OracleQuery& query = Open("select i, c, b from lobs order by i");
  // Long columns bring the batch down from 256 rows to 16, so the 40 rows below take calls of 16,
  // 16 and 8.
  EXPECT_EQ(query.RowsPerFetch(), 16);
  int row = 0;
  for (query.First(); !query.EOF(); query.Next()) {
    ++row;
    ASSERT_EQ(query.FieldText(0), std::to_string(row));
    const std::string text = query.FieldText(1);
    ASSERT_EQ(text.size(), 32767u);
    ASSERT_EQ(text.substr(0, 4), "abab");
    const std::string hex = query.FieldText(2);
    // 20,000 bytes would be 40,000 hex digits; the limit applies to the text, not to the bytes.
    ASSERT_EQ(hex, std::string(32767, '0'));
  }
  EXPECT_EQ(row, 40);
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
  // 'a' and eight é are 17 bytes, so the cut at 16 falls inside the last é. Its first half is
  // dropped too, leaving 'a' and seven é in 15 bytes.
  EXPECT_EQ(Records(query), (std::vector<std::string>{"abcdefghijklmnop", "aééééééé", "abcd"}));
}

TEST_F(OracleTest, AStatementThatFailsOrIsNoQueryRaises) {
  db_.Fill("kept", "i integer", "i", 3);
  const struct {
    const char* sql;
    const char* message;
  } cases[] = {
      {"select * from missing_table", "ORA-00942: table or view does not exist"},
      {"delete from kept", "The SQL text is not a query: it gives no result set to open"},
  };
  for (const auto& c : cases) {
    try {
      Open(c.sql);
      ADD_FAILURE() << "no error for " << c.sql;
    } catch (const RunnerError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
    EXPECT_FALSE(query_->Active());
    EXPECT_TRUE(query_->EOF());
  }
  // All three rows are still there, so the refused delete had no effect, and the connection still
  // serves queries after both errors.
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
  // From row 1, 300 steps lead to row 301, in the second batch of 256. The first batch is gone by
  // then, so First can only throw.
  for (int i = 0; i < 300; ++i) query.Next();
  EXPECT_EQ(query.FieldText(0), "301");
  EXPECT_THROW(query.First(), RunnerError);
  query.Close();
  EXPECT_TRUE(query.EOF());
  EXPECT_EQ(query.FieldCount(), 0);
}

}  // namespace
}  // namespace quarrymint::runner
