// The test program of the engines against real servers: one PostgreSQL and one MariaDB server for
// the whole program, started at first use and killed at its end, also when tests fail.
#include <memory>

#include "gtest/gtest.h"
#include "tests/engines/servers.h"

namespace quarrymint::engines::testing {
namespace {

std::unique_ptr<PostgresqlServer>& PostgresqlSlot() {
  static std::unique_ptr<PostgresqlServer> server;
  return server;
}
std::unique_ptr<MariadbServer>& MariadbSlot() {
  static std::unique_ptr<MariadbServer> server;
  return server;
}

class SharedServers : public ::testing::Environment {
 public:
  void TearDown() override {
    PostgresqlSlot().reset();
    MariadbSlot().reset();
  }
};

}  // namespace

PostgresqlServer& SharedPostgresql() {
  if (PostgresqlSlot() == nullptr) PostgresqlSlot() = std::make_unique<PostgresqlServer>();
  return *PostgresqlSlot();
}

MariadbServer& SharedMariadb() {
  if (MariadbSlot() == nullptr) MariadbSlot() = std::make_unique<MariadbServer>();
  return *MariadbSlot();
}

void RegisterSharedServers() { ::testing::AddGlobalTestEnvironment(new SharedServers); }

}  // namespace quarrymint::engines::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  quarrymint::engines::testing::RegisterSharedServers();
  return RUN_ALL_TESTS();
}
