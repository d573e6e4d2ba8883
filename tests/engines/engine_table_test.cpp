// The table of engines: which database names choose which engine, what an unknown scheme and a
// parameter an engine does not take are told, and the README's list of schemes against the table.
#include "engines/engine_table.h"

#include <fstream>
#include <iterator>
#include <string>

#include "base/database_uri.h"
#include "engines/error.h"
#include "gtest/gtest.h"

namespace quarrymint::engines {
namespace {

// Turns each outcome of CheckDatabaseName into a string, so that tables of cases can compare
// accepted and refused names alike. The "(uri) " prefix tells an error in parsing the URI from one
// that an engine raises.
std::string ErrorOf(const std::string& database) {
  try {
    CheckDatabaseName(database);
  } catch (const EngineError& e) {
    return e.what();
  } catch (const base::DatabaseUriError& e) {
    return std::string("(uri) ") + e.what();
  }
  return "(accepted)";
}

TEST(EngineTableTest, EachSchemeChoosesItsEngineAndANameWithoutOneIsOracle) {
  const struct {
    const char* database;
    const char* engine;
  } cases[] = {
      {"ORCL", "Oracle"},
      {"host:1521/service", "Oracle"},
      {"//host:1521/service", "Oracle"},
      {"tcps://host:2484/service", "Oracle"},
      {"TCP://HOST/SERVICE", "Oracle"},
      {"postgresql://h/d", "PostgreSQL"},
      {"postgres://h/d", "PostgreSQL"},
      {"PostgreS://h/d", "PostgreSQL"},
      {"mysql://h/d", "MariaDB/MySQL"},
      {"mariadb://h/d", "MariaDB/MySQL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EngineFor(c.database).shown_name, c.engine) << c.database;
    EXPECT_NE(EngineFor(c.database).make(), nullptr);
  }
  EXPECT_EQ(ConnectionFor("postgres://h/d")->EngineName(), "PostgreSQL");
  // Without a port in the URI the engine's default is used, and both spellings of a scheme lead to
  // the same engine; a port that is given, such as 3307, wins over the default 3306.
  EXPECT_EQ(PortOrDefault(base::ParseDatabaseUri("postgres://h/d")), "5432");
  EXPECT_EQ(PortOrDefault(base::ParseDatabaseUri("mariadb://h/d")), "3306");
  EXPECT_EQ(PortOrDefault(base::ParseDatabaseUri("mariadb://h:3307/d")), "3307");
}

TEST(EngineTableTest, AnUnknownSchemeIsRefusedNamingTheKnownOnes) {
  // The common tail of both messages below. A scheme added to the table or a change in the order
  // of the engines has to be repeated here.
  const std::string known =
      "the known ones are tcp:// or tcps:// (an Oracle Easy Connect string), postgresql:// or "
      "postgres:// (PostgreSQL), mysql:// or mariadb:// (MariaDB/MySQL), and a name without a "
      "scheme is an Oracle TNS entry";
  EXPECT_EQ(ErrorOf("sqlserver://db.example/sales"),
            "The database name begins with \"sqlserver://\", a scheme that no engine here knows; " +
                known);
  // Only the scheme is repeated, never what follows it.
  EXPECT_EQ(
      ErrorOf("MongoDB://scott:S3cret@h/d"),
      "The database name begins with \"mongodb://\", a scheme that no engine here knows; " + known);
  // Asking for a connection directly refuses the scheme as well, so a caller need not have called
  // CheckDatabaseName first.
  EXPECT_THROW(ConnectionFor("mongodb://h/d"), EngineError);
}

TEST(EngineTableTest, ParametersAreCheckedAgainstTheEnginesOwnList) {
  // The two clients spell the TLS parameter differently, "sslmode" for libpq and "ssl-mode" for
  // MariaDB, and each spelling must be refused under the other's scheme. For MariaDB some values
  // are checked too, so a known name with a bad value has its own message.
  const struct {
    const char* database;
    const char* error;
  } cases[] = {
      {"postgresql://h/d?sslmode=require&connect_timeout=5&application_name=x", "(accepted)"},
      {"postgres://h/d?sslmod=require",
       "The URI parameter \"sslmod\" is not a connection keyword of libpq"},
      {"postgresql://h/d?ssl-mode=REQUIRED",
       "The URI parameter \"ssl-mode\" is not a connection keyword of libpq"},
      {"mysql://h/d?ssl-mode=VERIFY_IDENTITY&ssl-ca=/etc/ca.pem&connect-timeout=5", "(accepted)"},
      {"mysql://h/d?sslmode=require",
       "The URI parameter \"sslmode\" is not one the MariaDB client takes"},
      {"mariadb://h/d?ssl-mode=SOMETIMES",
       "The URI parameter \"ssl-mode\" takes DISABLED, REQUIRED, VERIFY_CA or VERIFY_IDENTITY"},
      {"mysql://h/d?read-timeout=soon",
       "The URI parameter \"read-timeout\" takes a whole number of seconds"},
      {"postgresql://h:0/d", "(uri) The database URI's port is not a number from 1 to 65535"},
      // Oracle names go to the client as they are.
      {"tcps://h:2484/svc?wallet_location=/w", "(accepted)"},
      {"ORCL", "(accepted)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.database), c.error) << c.database;
}

TEST(EngineTableTest, TheReadmeListsEverySchemeOfTheTable) {
  std::ifstream in(QM_SOURCE_DIR "/README.md");
  const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that cannot be opened reads as an empty string; stopping here gives a clearer failure
  // than a missing row would.
  ASSERT_FALSE(readme.empty());
  for (const Engine& engine : Engines()) {
    // The engine's row of the README's table of engines names each scheme.
    const size_t row = readme.find("\n| " + std::string(engine.shown_name) + " |");
    ASSERT_NE(row, std::string::npos) << engine.shown_name;
    // `row` is the index of the newline before the row, so the text starts at row + 1. With
    // newlines at 10 and 50 the length is 50 - 10 - 1 = 39, characters 11 to 49. On a last line
    // without a newline, substr stops at the end of the text.
    const std::string line = readme.substr(row + 1, readme.find('\n', row + 1) - row - 1);
    for (const std::string_view scheme : engine.schemes) {
      EXPECT_NE(line.find("`" + std::string(scheme) + "://`"), std::string::npos)
          << engine.shown_name << ": " << scheme;
    }
    // An engine may have no default port, and then nothing is looked for. Otherwise the port must
    // fill a whole cell, such as "| 5432 |".
    if (!engine.default_port.empty()) {
      EXPECT_NE(line.find("| " + std::string(engine.default_port) + " |"), std::string::npos)
          << line;
    }
  }
}

}  // namespace
}  // namespace quarrymint::engines
