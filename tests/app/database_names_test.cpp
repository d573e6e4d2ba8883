// Database names at add and edit: a scheme or a parameter that no engine takes is a usage error
// (status 2) in the words a run would give, and nothing is stored; the help lists the table's
// schemes.
#include <filesystem>
#include <string>
#include <vector>

#include "engines/engine_table.h"
#include "gtest/gtest.h"
#include "tests/support/command.h"
#include "tests/support/raw_db.h"
#include "tests/support/scratch.h"

namespace quarrymint::app {
namespace {

namespace fs = std::filesystem;
using quarrymint::testing::CommandResult;
using quarrymint::testing::RunCommand;
using quarrymint::testing::ShellQuote;

class DatabaseNamesTest : public ::testing::Test {
 protected:
  // Runs the program in the scratch folder with `arguments`; the output holds standard error too.
  CommandResult Quarrymint(const std::vector<std::string>& arguments) const {
    std::string command = "cd " + ShellQuote(work_.path()) +
                          " && ASAN_OPTIONS=detect_leaks=0 QM_TEST_PASSWORD=tiger " +
                          ShellQuote(QM_APP_BINARY);
    for (const std::string& argument : arguments) command += " " + ShellQuote(argument);
    return RunCommand(command + " 2>&1");
  }
  CommandResult Add(const std::string& tns) const {
    return Quarrymint({"add", "--name", "Names", "--sql", "select 1", "--user", "qm", "--tns", tns,
                       "--password-env", "QM_TEST_PASSWORD"});
  }
  std::string StoredName(int id) const {
    quarrymint::testing::RawDb reader(work_.File("sqlchecks.dbf"));
    return reader.Text("select dbname from sqltasks where id = " + std::to_string(id))
        .value_or("(no row)");
  }

  quarrymint::testing::TempDir work_;
};

TEST_F(DatabaseNamesTest, AnUnknownSchemeOrParameterIsAUsageErrorAndNothingIsStored) {
  const struct {
    const char* tns;
    const char* message;
  } cases[] = {
      {"sqlserver://db.example/sales",
       "The database name begins with \"sqlserver://\", a scheme that no engine here knows"},
      {"mongodb://db.example/sales", "\"mongodb://\", a scheme that no engine here knows"},
      {"mysql://db.example/shop?sslmode=require",
       "The URI parameter \"sslmode\" is not one the MariaDB client takes"},
      {"postgres://db.example/sales?ssl-mode=REQUIRED",
       "The URI parameter \"ssl-mode\" is not a connection keyword of libpq"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tns);
    const CommandResult refused = Add(c.tns);
    EXPECT_EQ(refused.status, 2) << refused.output;
    EXPECT_EQ(refused.output.rfind("quarrymint: --tns: ", 0), 0u) << refused.output;
    EXPECT_NE(refused.output.find(c.message), std::string::npos) << refused.output;
    EXPECT_FALSE(fs::exists(work_.File("sqlchecks.dbf")));
  }

  // Accepted names are stored as typed; an edit to a refused one changes nothing.
  ASSERT_EQ(Add("postgres://db.example/Sales").status, 0);
  ASSERT_EQ(Add("MariaDB://db.example/Shop?ssl-mode=REQUIRED").status, 0);
  ASSERT_EQ(Add("orcl").status, 0);
  EXPECT_EQ(StoredName(1), "postgres://db.example/Sales");
  EXPECT_EQ(StoredName(2), "MariaDB://db.example/Shop?ssl-mode=REQUIRED");
  EXPECT_EQ(StoredName(3), "ORCL");
  for (const char* tns : {"sqlserver://db.example/sales", "postgresql://h/d?sslmod=require"}) {
    const CommandResult edited = Quarrymint({"edit", "1", "--tns", tns});
    EXPECT_EQ(edited.status, 2) << edited.output;
    EXPECT_EQ(StoredName(1), "postgres://db.example/Sales");
  }
}

TEST_F(DatabaseNamesTest, TheHelpNamesEverySchemeOfTheTableOfEngines) {
  const CommandResult help = Quarrymint({"--help"});
  ASSERT_EQ(help.status, 0) << help.output;
  for (const engines::Engine& engine : engines::Engines()) {
    for (const std::string_view scheme : engine.schemes) {
      EXPECT_NE(help.output.find(std::string(scheme) + "://"), std::string::npos) << scheme;
    }
  }
}

}  // namespace
}  // namespace quarrymint::app
