#include "base/database_uri.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace quarrymint::base {
namespace {

TEST(DatabaseUriTest, ANameWithAWordAndColonSlashSlashHasAScheme) {
  const struct {
    const char* name;
    std::optional<std::string> scheme;
  } cases[] = {
      {"postgresql://h/d", "postgresql"},
      {"PostgreSQL://h/d", "postgresql"},
      {" mysql://h/d ", "mysql"},
      {"postgres://h/d", "postgres"},
      {"MariaDB://x", "mariadb"},
      {"sqlserver://h/d", "sqlserver"},
      {"tcps://host:2484/svc", "tcps"},
      {"a+b.c-d://h", "a+b.c-d"},
      {"ORCL", std::nullopt},
      {"host:1521/service", std::nullopt},
      {"//host:1521/svc", std::nullopt},
      {"postgresql:/h/d", std::nullopt},
      {"1pg://h/d", std::nullopt},
      {"my sql://h/d", std::nullopt},
      {"(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=h)))", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(UriScheme(c.name), c.scheme) << c.name;
}

TEST(DatabaseUriTest, PartsAreDecodedAndParametersKeptInOrder) {
  const DatabaseUri uri = ParseDatabaseUri(
      " postgresql://db.example.com:6543/Sales%20DB?sslmode=verify-full&sslrootcert=%2Fetc%2Fca.pem"
      "&&application_name=a=b ");
  EXPECT_EQ(uri.scheme, "postgresql");
  EXPECT_EQ(uri.host, "db.example.com");
  EXPECT_EQ(uri.port, "6543");
  EXPECT_EQ(uri.dbname, "Sales DB");
  EXPECT_EQ(uri.parameters,
            (std::vector<std::pair<std::string, std::string>>{{"sslmode", "verify-full"},
                                                              {"sslrootcert", "/etc/ca.pem"},
                                                              {"application_name", "a=b"}}));

  const DatabaseUri v6 = ParseDatabaseUri("mysql://[::1]:3307/shop");
  EXPECT_EQ(v6.scheme, "mysql");
  EXPECT_EQ(v6.host, "::1");
  EXPECT_EQ(v6.port, "3307");
  EXPECT_EQ(v6.dbname, "shop");
  const DatabaseUri plain = ParseDatabaseUri("mysql://localhost/Shop");
  EXPECT_EQ(plain.port, "");
  EXPECT_EQ(plain.dbname, "Shop");
  EXPECT_EQ(ParseDatabaseUri("Whatever+1://h/d").scheme, "whatever+1");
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
      {"sqlserver://scott:S3cret@host/db", "carries a password"},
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
    const bool login = std::string(c.message_part).find("carries") != std::string::npos ||
                       std::string(c.message_part).find("parameter") != std::string::npos;
    // The login alone is what RefuseLogin finds, in a name of any scheme.
    if (login) {
      EXPECT_THROW(RefuseLogin(c.uri), DatabaseUriError);
    } else {
      EXPECT_NO_THROW(RefuseLogin(c.uri));
    }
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
