#include "catalogue/password.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "catalogue/error.h"
#include "catalogue/key_file_protection.h"
#include "gtest/gtest.h"
#include "test_support.h"

namespace quarrymint::catalogue {
namespace {

using ::quarrymint::catalogue::testing::DecodeBase64;
using ::quarrymint::catalogue::testing::ScopedEnv;
using ::quarrymint::catalogue::testing::TempDir;

// libsodium's crypto_secretbox: a 24-byte nonce before the text, a 16-byte tag with it.
constexpr size_t kNonceBytes = 24;
constexpr size_t kTagBytes = 16;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PasswordTest : public ::testing::Test {
 protected:
  PasswordTest() : config_("XDG_CONFIG_HOME", dir_.File("config")) {}

  std::string key_path() const { return dir_.File("config/quarrymint/password.key"); }

  TempDir dir_;
  ScopedEnv config_;
};

TEST_F(PasswordTest, RoundTripsThroughMarkerAndBase64) {
  KeyFileProtection protection;
  const std::string passwords[] = {"tiger", "", "p@ss w;rd'\"", "\xC3\xA9t\xC3\xA9",
                                   std::string(300, 'x')};
  for (const std::string& clear : passwords) {
    const std::string stored = ProtectPassword(clear, protection);
    ASSERT_EQ(stored.rfind(kProtectedMarker, 0), 0u) << clear;
    const auto sealed = DecodeBase64(stored.substr(kProtectedMarker.size()));
    ASSERT_TRUE(sealed.has_value()) << stored;
    EXPECT_EQ(sealed->size(), kNonceBytes + kTagBytes + clear.size());
    if (!clear.empty()) {
      EXPECT_EQ(stored.find(clear), std::string::npos);
    }
    EXPECT_EQ(MakePasswordClear(stored, protection), clear);
  }
  // A fresh nonce each time: the same password never gives the same stored text.
  EXPECT_NE(ProtectPassword("tiger", protection), ProtectPassword("tiger", protection));
}

TEST_F(PasswordTest, AValueWithoutTheMarkerIsALegacyPlainPassword) {
  KeyFileProtection protection;
  const std::string legacy[] = {"tiger",           "", "*****", "{qm-sealed", "x{qm-sealed}abc",
                                " {qm-sealed}AAAA"};
  for (const std::string& value : legacy) {
    EXPECT_EQ(MakePasswordClear(value, protection), value);
  }
  // A plain value never needs the key.
  EXPECT_FALSE(std::filesystem::exists(key_path()));
}

TEST_F(PasswordTest, AValueThatCannotBeOpenedRaisesAClearError) {
  KeyFileProtection mine;
  KeyFileProtection theirs(dir_.File("elsewhere/password.key"));
  const std::string foreign = ProtectPassword("tiger", theirs);
  std::string tampered = ProtectPassword("tiger", mine);
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  const std::string cases[] = {
      foreign,
      tampered,
      std::string(kProtectedMarker),           // nothing sealed
      std::string(kProtectedMarker) + "AAAA",  // too short to hold a nonce and a tag
      std::string(kProtectedMarker) + "not*base64",
  };
  for (const std::string& value : cases) {
    try {
      MakePasswordClear(value, mine);
      ADD_FAILURE() << "opened " << value;
    } catch (const CatalogueError& e) {
      const std::string message = e.what();
      EXPECT_EQ(message,
                "A stored password cannot be made clear: it was protected by another user or on "
                "another machine");
    }
  }
}

TEST_F(PasswordTest, TheKeyFileIsTheUsersAloneAndKeptForLaterUse) {
  // A permissive umask must not widen the key file's mode.
  const mode_t old_umask = ::umask(0);
  std::string stored;
  {
    KeyFileProtection protection;
    EXPECT_FALSE(std::filesystem::exists(key_path()));  // made at the first use, not before
    stored = ProtectPassword("tiger", protection);
  }
  ::umask(old_umask);
  ASSERT_TRUE(std::filesystem::exists(key_path()));
  EXPECT_EQ(ModeOf(key_path()), 0600u);
  EXPECT_EQ(ModeOf(dir_.File("config/quarrymint")), 0700u);
  EXPECT_EQ(ReadFile(key_path()).size(), 32u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.File("config/quarrymint")),
                          std::filesystem::directory_iterator()),
            1);
  // A later program reads the same key.
  KeyFileProtection later;
  EXPECT_EQ(MakePasswordClear(stored, later), "tiger");
}

TEST_F(PasswordTest, ADamagedKeyFileIsReported) {
  std::filesystem::create_directories(dir_.File("config/quarrymint"));
  { std::ofstream(key_path()) << "short"; }
  KeyFileProtection protection;
  try {
    ProtectPassword("tiger", protection);
    ADD_FAILURE() << "no error";
  } catch (const CatalogueError& e) {
    EXPECT_EQ(std::string(e.what()), "The password key file \"" + key_path() + "\" is damaged");
  }
}

TEST_F(PasswordTest, TheKeyLivesInTheUsersConfigurationFolder) {
  struct Case {
    const char* what;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string expected;
  };
  const Case cases[] = {
      {"XDG_CONFIG_HOME", "/cfg", "/home/u", "/cfg/quarrymint/password.key"},
      {"no XDG_CONFIG_HOME", std::nullopt, "/home/u", "/home/u/.config/quarrymint/password.key"},
      {"empty XDG_CONFIG_HOME", "", "/home/u", "/home/u/.config/quarrymint/password.key"},
      {"relative XDG_CONFIG_HOME", "cfg", "/home/u", "/home/u/.config/quarrymint/password.key"},
  };
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(DefaultKeyPath(), c.expected) << c.what;
  }
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  EXPECT_THROW(DefaultKeyPath(), CatalogueError);
}

}  // namespace
}  // namespace quarrymint::catalogue
