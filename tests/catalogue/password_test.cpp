/*
 * Checks how the catalogue stores a password: sealed behind a marker, opened again, or passed
 * through when no marker is there. The fixture points XDG_CONFIG_HOME into a scratch directory, so
 * a KeyFileProtection built without a path makes and reads its key there and not in the
 * developer's own configuration. Tests that need a bad key or folder arrange it on disk before the
 * first ProtectPassword call, since the key file is not touched earlier. Refusals arrive as
 * CatalogueError, mostly compared by message text, so rewording an error in the library means
 * changing the text here as well.
 */
#include "catalogue/password.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "catalogue/error.h"
#include "catalogue/key_file_protection.h"
#include "gtest/gtest.h"
#include "test_support.h"
#include "tests/support/other_user.h"
#include "tests/support/scratch.h"

namespace quarrymint::catalogue {
namespace {

using quarrymint::testing::ReadWholeFile;

using ::quarrymint::catalogue::testing::DecodeBase64;
using ::quarrymint::catalogue::testing::ScopedEnv;
using ::quarrymint::catalogue::testing::TempDir;

// libsodium's crypto_secretbox: a 24-byte nonce before the text, a 16-byte tag with it.
constexpr size_t kNonceBytes = 24;
constexpr size_t kTagBytes = 16;

// The mask keeps the permission, set-id and sticky bits and drops the file type, so a private
// regular file gives 0600 and not 0100600. If stat fails, the failure is recorded and the zeroed
// struct gives mode 0.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Declaration order matters: config_ is built from a path inside dir_, so dir_ has to come first.
// Members are destroyed in reverse, so the environment setting goes before the directory it points
// to.
class PasswordTest : public ::testing::Test {
 protected:
  PasswordTest() : config_("XDG_CONFIG_HOME", dir_.File("config")) {}

  std::string key_path() const { return dir_.File("config/quarrymint/password.key"); }

  TempDir dir_;
  ScopedEnv config_;
};

TEST_F(PasswordTest, RoundTripsThroughMarkerAndBase64) {
  KeyFileProtection protection;
  // Covers an empty text, quotes with a semicolon, bytes outside ASCII and a length far beyond one
  // cipher block.
  const std::string passwords[] = {"tiger", "", "p@ss w;rd'\"", "\xC3\xA9t\xC3\xA9",
                                   std::string(300, 'x')};
  for (const std::string& clear : passwords) {
    const std::string stored = ProtectPassword(clear, protection);
    // Searching backwards from position 0 can match at the very start alone, which makes this a
    // starts-with test.
    ASSERT_EQ(stored.rfind(kProtectedMarker, 0), 0u) << clear;
    const auto sealed = DecodeBase64(stored.substr(kProtectedMarker.size()));
    ASSERT_TRUE(sealed.has_value()) << stored;
    // The cipher adds no padding, so the length follows exactly: "tiger" gives 24 + 16 + 5 = 45
    // bytes, and the empty password still gives 40.
    EXPECT_EQ(sealed->size(), kNonceBytes + kTagBytes + clear.size());
    // An empty string is found at position 0 of any text, so the check would fail for the empty
    // password.
    if (!clear.empty()) {
      EXPECT_EQ(stored.find(clear), std::string::npos);
    }
    EXPECT_EQ(MakePasswordClear(stored, protection).view(), clear);
  }
  // A fresh nonce each time: the same password never gives the same stored text.
  EXPECT_NE(ProtectPassword("tiger", protection), ProtectPassword("tiger", protection));
}

TEST_F(PasswordTest, AValueWithoutTheMarkerIsALegacyPlainPassword) {
  KeyFileProtection protection;
  // The last three are near misses: the opening text without its closing brace, then a letter or a
  // space in front. They must come back unchanged, because a marker counts just at the start of
  // the value.
  const std::string legacy[] = {"tiger",           "", "*****", "{qm-sealed", "x{qm-sealed}abc",
                                " {qm-sealed}AAAA"};
  for (const std::string& value : legacy) {
    EXPECT_EQ(MakePasswordClear(value, protection).view(), value);
  }
  // A plain value never needs the key.
  EXPECT_FALSE(std::filesystem::exists(key_path()));
}

TEST_F(PasswordTest, AValueThatCannotBeOpenedRaisesAClearError) {
  KeyFileProtection mine;
  // A second key path means a second key, so text sealed with it stands for another user's
  // password.
  KeyFileProtection theirs(dir_.File("elsewhere/password.key"));
  const std::string foreign = ProtectPassword("tiger", theirs);
  std::string tampered = ProtectPassword("tiger", mine);
  // "tiger" seals to 45 bytes, a multiple of three, so its Base64 has no padding and this
  // character carries data. Choosing between A and B guarantees a real change that is still valid
  // Base64, which leaves the refusal to the authentication tag.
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
      // The five causes share one message, so a caller cannot tell a wrong key from damaged text.
      EXPECT_EQ(message,
                "A stored password cannot be made clear: it was protected by another user or on "
                "another machine");
    }
  }
}

TEST_F(PasswordTest, TheKeyFileIsTheUsersAloneAndKeptForLaterUse) {
  // A permissive umask must not widen the key file's mode.
  const mode_t old_umask = ::umask(0);
  // Declared outside the block so that it outlives the first protection object. The one built at
  // the end then has nothing but the key file to open it with.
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
  // crypto_secretbox takes a 32-byte key, and the file holds the raw bytes without a header or
  // line end.
  EXPECT_EQ(ReadWholeFile(key_path()).size(), 32u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.File("config/quarrymint")),
                          std::filesystem::directory_iterator()),
            1);
  // A later program reads the same key.
  KeyFileProtection later;
  EXPECT_EQ(MakePasswordClear(stored, later).view(), "tiger");
}

// The folder and file get the private modes first, so that the length of the contents, five bytes
// instead of 32, is what gets reported and not the permissions.
TEST_F(PasswordTest, ADamagedKeyFileIsReported) {
  std::filesystem::create_directories(dir_.File("config/quarrymint"));
  ::chmod(dir_.File("config/quarrymint").c_str(), 0700);
  { std::ofstream(key_path()) << "short"; }
  ::chmod(key_path().c_str(), 0600);
  KeyFileProtection protection;
  try {
    ProtectPassword("tiger", protection);
    ADD_FAILURE() << "no error";
  } catch (const CatalogueError& e) {
    EXPECT_EQ(std::string(e.what()), "The password key file \"" + key_path() + "\" is damaged");
  }
}

TEST_F(PasswordTest, AKeyOrFolderThatIsNotTheUsersAloneIsRefused) {
  const std::string folder = dir_.File("config/quarrymint");
  const std::string key = key_path();
  const std::string elsewhere = dir_.File("elsewhere.key");
  struct Case {
    const char* what;
    mode_t folder_mode;
    mode_t key_mode;
    // Left empty where the modes alone make the case; an empty std::function tests as false and is
    // skipped.
    std::function<void()> arrange;  // after the folder and key are made
    // The expected start of the message. Some cases stop after the mode and leave the advice that
    // follows unchecked.
    std::string error;
  };
  const Case cases[] = {
      {"key readable by all",
       0700,
       0644,
       {},
       "The password key file \"" + key +
           "\" can be read or written by others (mode 0644); it must be private to its owner: "
           "chmod 600 \"" +
           key + "\""},
      {"key writable by the group",
       0700,
       0620,
       {},
       "The password key file \"" + key + "\" can be read or written by others (mode 0620)"},
      {"folder open to all",
       0755,
       0600,
       {},
       "The password key folder \"" + folder +
           "\" can be read or written by others (mode 0755); it must be private to its owner: "
           "chmod 700 \"" +
           folder + "\""},
      {"key is a symlink to a private key", 0700, 0600,
       [&] {
         // A rename keeps mode 0600, so the link leads to a key that would pass by itself. The
         // refusal must come from the link, which a check that follows links would miss.
         std::filesystem::rename(key, elsewhere);
         std::filesystem::create_symlink(elsewhere, key);
       },
       "The password key file \"" + key + "\" is a symbolic link"},
      {"key is a folder", 0700, 0600,
       [&] {
         std::filesystem::remove(key);
         // The new directory takes its mode from the umask, so the kind of file has to be judged
         // before its mode for this message to appear.
         std::filesystem::create_directory(key);
       },
       "The password key file \"" + key + "\" is not a regular file"},
      {"folder is a symlink", 0700, 0600,
       [&] {
         // The real folder keeps mode 0700 and still holds a good key, so the link is the one
         // thing wrong.
         std::filesystem::rename(folder, dir_.File("real"));
         std::filesystem::create_directory_symlink(dir_.File("real"), folder);
       },
       "The password key folder \"" + folder + "\" is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Undoes the previous case. remove_all deletes a symlink without following it, so the folder
    // moved to "real" and the key moved elsewhere need their own removal.
    std::filesystem::remove_all(dir_.File("config"));
    std::filesystem::remove_all(dir_.File("real"));
    std::filesystem::remove(elsewhere);
    std::filesystem::create_directories(folder);
    { std::ofstream(key) << std::string(32, 'k'); }
    // The modes are set after creation because creation is subject to the umask, while chmod sets
    // the exact bits.
    ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
    ASSERT_EQ(::chmod(key.c_str(), c.key_mode), 0);
    if (c.arrange) c.arrange();
    KeyFileProtection protection;
    try {
      ProtectPassword("tiger", protection);
      ADD_FAILURE() << "the key was used";
    } catch (const CatalogueError& e) {
      // Cuts the message to the length of the expected start, and prints it whole when the two
      // differ.
      EXPECT_EQ(std::string(e.what()).substr(0, c.error.size()), c.error) << e.what();
    }
  }
}

TEST_F(PasswordTest, RootRefusesAKeyThatAnotherUserPrepared) {
  // Giving a file to another owner with chown takes root.
  if (!quarrymint::testing::RunningAsRoot()) GTEST_SKIP() << "needs root to play another user";
  const std::string folder = dir_.File("config/quarrymint");
  std::filesystem::create_directories(folder);
  { std::ofstream(key_path()) << std::string(32, 'k'); }
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(key_path().c_str(), 0600), 0);
  const uid_t other = quarrymint::testing::kOtherUser;
  // The key is given away first, then the folder, with the modes kept private so that ownership
  // alone can cause the refusal.
  for (const std::string& path : {key_path(), folder}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(::chown(path.c_str(), other, other), 0);
    KeyFileProtection protection;
    try {
      ProtectPassword("tiger", protection);
      ADD_FAILURE() << "the key was used";
    } catch (const CatalogueError& e) {
      EXPECT_NE(
          std::string(e.what()).find("\"" + path + "\" belongs to user " + std::to_string(other) +
                                     ", not to the user running the program (0)"),
          std::string::npos)
          << e.what();
    }
    // Hands the path back to root; otherwise the folder's turn would start with a key that is
    // still foreign.
    ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
  }
}

TEST_F(PasswordTest, TheKeyLivesInTheUsersConfigurationFolder) {
  struct Case {
    const char* what;
    // No value means the variable is unset, which is a different case from being set to an empty
    // string.
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string expected;
  };
  // An empty or relative XDG_CONFIG_HOME counts as unset, as the XDG base directory rules ask, so
  // the key path does not depend on the working directory.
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
  // With neither variable there is no folder to build a path from, and the function throws instead
  // of returning a fallback.
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  EXPECT_THROW(DefaultKeyPath(), CatalogueError);
}

}  // namespace
}  // namespace quarrymint::catalogue
