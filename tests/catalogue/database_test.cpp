/*
 * Runs the connection, query and transaction classes against a real SQLite file in a temporary
 * directory. The fixture commits a two-column table, and most tests then drive the shared query:
 * set the SQL, bind values, then open to read or execute to write. Where commits matter, a raw
 * second connection to the same file checks the result, since it sees only committed rows.
 */
#include "catalogue/database.h"

#include <filesystem>
#include <string>

#include "base/text.h"
#include "catalogue/error.h"
#include "gtest/gtest.h"
#include "test_support.h"

namespace quarrymint::catalogue {
namespace {

using ::quarrymint::catalogue::testing::RawDb;
using ::quarrymint::catalogue::testing::TempDir;

class DatabaseTest : public ::testing::Test {
 protected:
  DatabaseTest() : connection_(dir_.File("db.sqlite")), query_(connection_) {
    connection_.Open();
    connection_.ExecuteDirect("create table t(a, b text)");
    // ExecuteDirect leaves a transaction open. Without this commit a raw connection would not see
    // the table, and InTransaction would already be true when a test starts.
    connection_.Commit();
  }

  std::string path() const { return dir_.File("db.sqlite"); }

  // Declaration order matters: the connection takes its path from the directory, and the query
  // needs the connection. Destruction runs in reverse, so the directory goes last.
  TempDir dir_;
  Connection connection_;
  Query query_;
};

TEST_F(DatabaseTest, OpenCreatesTheFileOnlyWhenAskedAndOnlyOnce) {
  Connection later(dir_.File("later.sqlite"));
  EXPECT_FALSE(later.is_open());
  EXPECT_FALSE(std::filesystem::exists(dir_.File("later.sqlite")));
  later.Open();
  sqlite3* handle = later.handle();
  later.Open();
  EXPECT_EQ(later.handle(), handle);
  EXPECT_TRUE(std::filesystem::exists(dir_.File("later.sqlite")));
}

TEST_F(DatabaseTest, FieldsReadAsTextAndAsIntegers) {
  // The table starts empty, so these rows get rowids 1 to 4 in this order.
  connection_.ExecuteDirect(
      "insert into t values (42, 'x'); insert into t values (-7, '12'); "
      "insert into t values (2.5, null); insert into t values (null, ' 3');");
  connection_.Commit();
  struct Case {
    int64_t rowid;
    const char* a_text;
    const char* b_text;
    int64_t a_integer;
  };
  // Row 3 is left out because 2.5 cannot be read as an integer; it is checked at the end. Row 4
  // shows NULL reading as empty text and as 0.
  const Case cases[] = {
      {1, "42", "x", 42},
      {2, "-7", "12", -7},
      {4, "", " 3", 0},
  };
  for (const auto& c : cases) {
    query_.SetSql("select a, b from t where rowid = :r");
    query_.BindInteger("r", c.rowid);
    query_.Open();
    // Stops the test if the row is missing, because the getters would then return empty text and
    // 0, just what row 4 expects of column a.
    ASSERT_TRUE(query_.has_row());
    EXPECT_EQ(query_.FieldAsText(0), c.a_text) << c.rowid;
    EXPECT_EQ(query_.FieldAsText(1), c.b_text) << c.rowid;
    EXPECT_EQ(query_.FieldAsInteger(0), c.a_integer) << c.rowid;
    query_.Close();
  }
  query_.SetSql("select a, b from t where rowid = 2");
  query_.Open();
  EXPECT_EQ(query_.FieldAsInteger(1), 12);  // the text 12
  query_.SetSql("select a, b from t where rowid = 1");
  query_.Open();
  try {
    query_.FieldAsInteger(1);
    ADD_FAILURE() << "no error";
  } catch (const base::ConvertError& e) {
    EXPECT_STREQ(e.what(), "\"x\" is an invalid integer");
  }
  EXPECT_THROW(query_.FieldAsText(2), CatalogueError);
  query_.SetSql("select a from t where rowid = 3");
  query_.Open();
  EXPECT_EQ(query_.FieldAsText(0), "2.5");
  EXPECT_THROW(query_.FieldAsInteger(0), base::ConvertError);
}

TEST_F(DatabaseTest, NoRowGivesEmptyTextAndZero) {
  query_.SetSql("select a, b from t where rowid = :r");
  query_.BindInteger("r", 99);
  query_.Open();
  EXPECT_FALSE(query_.has_row());
  EXPECT_EQ(query_.FieldAsText(0), "");
  EXPECT_EQ(query_.FieldAsInteger(1), 0);
}

TEST_F(DatabaseTest, ParametersAreBoundByNameAsTextOrInteger) {
  query_.SetSql("insert into t values (:v, :v)");
  // One bind fills both uses of :v. The leading zero survives because column a has no declared
  // type that would turn the text into the number 8.
  query_.BindText("v", "08");
  query_.Execute();
  query_.SetSql("insert into t values (:num, :txt)");
  query_.BindInteger("num", 8);
  query_.BindText("txt", "it's; drop table t");
  query_.Execute();
  RawDb raw(path());
  EXPECT_EQ(raw.Rows("select typeof(a), a, typeof(b), b from t order by rowid"),
            (std::vector<std::string>{"text|08|text|08", "integer|8|text|it's; drop table t"}));
}

TEST_F(DatabaseTest, ParameterMistakesAreReported) {
  struct Case {
    const char* what;
    const char* sql;
    const char* bound;
    const char* message;
  };
  const Case cases[] = {
      {"unknown name", "select :a", "b", "The query has no parameter \"b\""},
      {"unbound parameter", "select :a, :c", "a", "The query's parameter \":c\" has no value"},
      {"two statements", "select 1; select 2", nullptr, "The query holds more than one statement"},
      {"no statement", "  ", nullptr, "The query holds no statement"},
  };
  for (const auto& c : cases) {
    query_.SetSql(c.sql);
    // This bind sits outside the try block, so an unknown name must not throw before Open.
    if (c.bound != nullptr) query_.BindInteger(c.bound, 1);
    try {
      query_.Open();
      ADD_FAILURE() << c.what;
    } catch (const CatalogueError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.what;
    }
  }
}

TEST_F(DatabaseTest, ExecuteDirectStartsATransactionThatOnlyCommitEnds) {
  EXPECT_FALSE(connection_.InTransaction());
  connection_.ExecuteDirect("insert into t values (1, 'a')");
  EXPECT_TRUE(connection_.InTransaction());
  RawDb raw(path());
  EXPECT_EQ(raw.Text("select count(*) from t"), "0");
  connection_.Commit();
  EXPECT_FALSE(connection_.InTransaction());
  EXPECT_EQ(raw.Text("select count(*) from t"), "1");
  connection_.Commit();  // nothing active: nothing happens
}

TEST_F(DatabaseTest, ATransactionStillActiveAtTheEndIsRolledBack) {
  {
    Transaction transaction(connection_);
    transaction.Start();
    EXPECT_TRUE(transaction.active());
    transaction.Start();  // already active: stays the same transaction
    // The query knows nothing of the transaction object; sharing the connection puts its insert
    // inside the transaction. Leaving the block destroys the still active transaction, which
    // undoes the row.
    query_.SetSql("insert into t values (1, 'a')");
    query_.Execute();
  }
  EXPECT_FALSE(connection_.InTransaction());
  RawDb raw(path());
  EXPECT_EQ(raw.Text("select count(*) from t"), "0");
}

TEST_F(DatabaseTest, AFailedStatementGivesSqlitesMessage) {
  query_.SetSql("insert into t values (1)");
  try {
    query_.Execute();
    ADD_FAILURE() << "no error";
  } catch (const CatalogueError& e) {
    EXPECT_STREQ(e.what(), "table t has 2 columns but 1 values were supplied");
  }
  EXPECT_FALSE(query_.has_row());
}

TEST(SqliteLibraryNameTest, KeepsTheNameItIsGiven) {
  SetSqliteLibraryName("libsqlite3.so.0");
  EXPECT_EQ(SqliteLibraryName(), "libsqlite3.so.0");
}

}  // namespace
}  // namespace quarrymint::catalogue
