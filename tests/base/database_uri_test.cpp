#include "base/database_uri.h"

#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace quarrymint::base {
namespace {

TEST(DatabaseUriTest, OnlyThePostgresqlAndMysqlSchemesAreUris) {
  for (const char* uri : {"postgresql://h/d", "PostgreSQL://h/d", " mysql://h/d ", "MYSQL://x"}) {
    EXPECT_TRUE(IsDatabaseUri(uri)) << uri;
  }
  for (const char* tns : {"ORCL", "orcl", "host:1521/service", "//host:1521/svc", "postgres://h/d",
                          "mariadb://h/d", "postgresql:/h/d", "(DESCRIPTION=(ADDRESS=...))", ""}) {
    EXPECT_FALSE(IsDatabaseUri(tns)) << tns;
  }
  EXPECT_EQ(EngineOfDatabaseUri("postgresql://h/d"), UriEngine::kPostgresql);
  EXPECT_EQ(EngineOfDatabaseUri("MySQL://h/d"), UriEngine::kMysql);
}

TEST(DatabaseUriTest, PartsAreDecodedAndParametersKeptInOrder) {
  const DatabaseUri uri = ParseDatabaseUri(
      " postgresql://db.example.com:6543/Sales%20DB?sslmode=verify-full&sslrootcert=%2Fetc%2Fca.pem"
      "&&application_name=a=b ");
  EXPECT_EQ(uri.engine, UriEngine::kPostgresql);
  EXPECT_EQ(uri.host, "db.example.com");
  EXPECT_EQ(uri.port, "6543");
  EXPECT_EQ(uri.dbname, "Sales DB");
  EXPECT_EQ(uri.parameters,
            (std::vector<std::pair<std::string, std::string>>{{"sslmode", "verify-full"},
                                                              {"sslrootcert", "/etc/ca.pem"},
                                                              {"application_name", "a=b"}}));

  const DatabaseUri v6 = ParseDatabaseUri("mysql://[::1]:3307/shop");
  EXPECT_EQ(v6.engine, UriEngine::kMysql);
  EXPECT_EQ(v6.host, "::1");
  EXPECT_EQ(v6.port, "3307");
  EXPECT_EQ(v6.dbname, "shop");
  const DatabaseUri plain = ParseDatabaseUri("mysql://localhost/Shop");
  EXPECT_EQ(plain.port, "");
  EXPECT_EQ(plain.dbname, "Shop");
  EXPECT_EQ(DefaultPort(UriEngine::kPostgresql), "5432");
  EXPECT_EQ(DefaultPort(UriEngine::kMysql), "3306");
}

TEST(DatabaseUriTest, ALoginOrAMalformedPartIsRefusedWithoutRepeatingIt) {
  const struct {
    const char* uri;
    const char* message_part;
  } cases[] = {
      {"postgresql://scott:S3cret@host/db", "carries a password"},
      {"mysql://scott:S3cret@host:3306/db?ssl-mode=REQUIRED", "carries a password"},
      // A password holding a "/" is still a password, not a path.
      {"postgresql://scott:S3/cret@host/db", "carries a password"},
      {"postgresql://scott@host/db", "carries a user"},
      {"postgresql://host/db?password=S3cret", "\"password\" parameter"},
      {"mysql://host/db?User=scott", "\"user\" parameter"},
      {"postgresql://host:0/db", "port"},
      {"postgresql://host:65536/db", "port"},
      {"postgresql://host:S3cret/db", "port"},
      {"postgresql://host", "names no database"},
      {"postgresql://host/", "names no database"},
      {"postgresql://host/db%zz", "percent escape"},
      {"postgresql://host/db?S3cret", "name=value"},
      {"postgresql://host/db#S3cret", "fragment"},
      {"postgresql://[::1/db", "IPv6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    try {
      ParseDatabaseUri(c.uri);
      ADD_FAILURE() << "accepted";
    } catch (const DatabaseUriError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
      EXPECT_EQ(message.find("S3cret"), std::string::npos) << message;
      EXPECT_EQ(message.find("scott"), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace quarrymint::base
