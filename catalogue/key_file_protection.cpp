#include "catalogue/key_file_protection.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/error.h"
#include "base/scoped_removal.h"
#include "base/unique_fd.h"
#include "catalogue/error.h"

namespace quarrymint::catalogue {
namespace {

constexpr size_t kNonceSize = crypto_secretbox_NONCEBYTES;
constexpr size_t kMacSize = crypto_secretbox_MACBYTES;

[[noreturn]] void ThrowSystem(const char* what, const std::string& path, int error) {
  throw CatalogueError(base::SystemErrorText(what, path, error));
}

void InitialiseSodium() {
  if (sodium_init() < 0) throw CatalogueError("Unable to initialise libsodium");
}

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Refuses, as OpenSSH does for private keys, a key file or key folder that is not of its type, not
// the running user's, or open to others: whoever could read it could open every stored password,
// whoever could write it could make the program seal new ones under a key of theirs.
void CheckPrivate(const struct stat& st, const std::string& path, bool folder) {
  const std::string what = folder ? "The password key folder \"" : "The password key file \"";
  const std::string fix = folder ? "chmod 700 \"" + path + "\"" : "chmod 600 \"" + path + "\"";
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    throw CatalogueError(what + path + "\" is not a " + (folder ? "folder" : "regular file"));
  }
  if (st.st_uid != ::geteuid()) {
    throw CatalogueError(what + path + "\" belongs to user " + std::to_string(st.st_uid) +
                         ", not to the user running the program (" + std::to_string(::geteuid()) +
                         "); it must be that user's own: chown " + std::to_string(::geteuid()) +
                         " \"" + path + "\", or use a key of your own");
  }
  constexpr mode_t kOthers = S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
  if ((st.st_mode & kOthers) != 0) {
    throw CatalogueError(what + path + "\" can be read or written by others (mode " +
                         Octal(st.st_mode) + "); it must be private to its owner: " + fix);
  }
}

// The key in `path`, or nothing when the file does not exist. The file must be private (see
// CheckPrivate); a symlink is refused, never followed.
template <size_t N>
std::optional<std::array<unsigned char, N>> ReadKey(const std::string& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    if (errno == ELOOP) {
      throw CatalogueError("The password key file \"" + path +
                           "\" is a symbolic link; it must be a regular file of its own");
    }
    ThrowSystem("Unable to open the password key file", path, errno);
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) ThrowSystem("Unable to read the password key file", path, errno);
  CheckPrivate(st, path, false);
  std::array<unsigned char, N> key;
  unsigned char extra;
  size_t got = 0;
  for (;;) {
    unsigned char* target = got < N ? key.data() + got : &extra;
    const ssize_t n = ::read(fd.get(), target, got < N ? N - got : 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowSystem("Unable to read the password key file", path, errno);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
    if (got > N) break;
  }
  if (got != N) {
    sodium_memzero(key.data(), key.size());
    throw CatalogueError("The password key file \"" + path + "\" is damaged");
  }
  return key;
}

void WriteAll(int fd, const unsigned char* data, size_t size, const std::string& path) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowSystem("Unable to write the password key file", path, errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Makes a new key and puts it at `path` whole or not at all. When another program put a key there
// first, that key is used instead.
template <size_t N>
std::array<unsigned char, N> WriteNewKey(const std::string& path) {
  std::array<unsigned char, N> key;
  randombytes_buf(key.data(), key.size());

  std::string temporary = path + ".XXXXXX";
  base::UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) ThrowSystem("Unable to create the password key file", temporary, errno);
  // From here on the temporary file is removed on every way out.
  const base::ScopedRemoval removal(temporary);

  // mkostemp gives 0600 already; fchmod states it whatever the umask.
  if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0) {
    ThrowSystem("Unable to protect the password key file", temporary, errno);
  }
  WriteAll(fd.get(), key.data(), key.size(), temporary);
  if (::fsync(fd.get()) != 0)
    ThrowSystem("Unable to write the password key file", temporary, errno);
  if (!fd.Close()) ThrowSystem("Unable to write the password key file", temporary, errno);

  // link() fails when the name exists, so a key made at the same moment elsewhere is never
  // replaced.
  if (::link(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    sodium_memzero(key.data(), key.size());
    if (error != EEXIST) ThrowSystem("Unable to create the password key file", path, error);
    auto existing = ReadKey<N>(path);
    if (!existing) ThrowSystem("Unable to open the password key file", path, ENOENT);
    return *existing;
  }
  return key;
}

}  // namespace

std::string DefaultKeyPath() {
  std::filesystem::path folder;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') {
    folder = config;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
      throw CatalogueError("Unable to find the configuration folder: HOME is not set");
    }
    folder = std::filesystem::path(home) / ".config";
  }
  return (folder / "quarrymint" / "password.key").string();
}

KeyFileProtection::~KeyFileProtection() {
  if (key_) sodium_memzero(key_->data(), key_->size());
}

const std::array<unsigned char, KeyFileProtection::kKeySize>& KeyFileProtection::Key() {
  if (key_) return *key_;
  static_assert(kKeySize == crypto_secretbox_KEYBYTES);
  InitialiseSodium();
  if (key_path_.empty()) key_path_ = DefaultKeyPath();

  const std::filesystem::path path(key_path_);
  const std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code error;
    std::filesystem::create_directories(folder.parent_path(), error);
    // The key's own folder is the user's alone; an existing one must be so already.
    if (::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
      ThrowSystem("Unable to create the folder", folder.string(), errno);
    }
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0) {
      ThrowSystem("Unable to read the folder", folder.string(), errno);
    }
    CheckPrivate(st, folder.string(), true);
  }
  key_ = ReadKey<kKeySize>(key_path_);
  if (!key_) key_ = WriteNewKey<kKeySize>(key_path_);
  return *key_;
}

std::string KeyFileProtection::Seal(std::string_view clear) {
  const auto& key = Key();
  std::string sealed(kNonceSize + kMacSize + clear.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  randombytes_buf(out, kNonceSize);
  crypto_secretbox_easy(out + kNonceSize, reinterpret_cast<const unsigned char*>(clear.data()),
                        clear.size(), out, key.data());
  return sealed;
}

std::optional<base::Secret> KeyFileProtection::Unseal(std::string_view sealed) {
  const auto& key = Key();
  if (sealed.size() < kNonceSize + kMacSize) return std::nullopt;
  const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
  const size_t size = sealed.size() - kNonceSize - kMacSize;
  base::Secret clear = base::Secret::OfSize(size);
  // An empty text has no memory of its own; the MAC is checked all the same.
  unsigned char nothing = 0;
  auto* out = size == 0 ? &nothing : reinterpret_cast<unsigned char*>(clear.data());
  if (crypto_secretbox_open_easy(out, in + kNonceSize, sealed.size() - kNonceSize, in,
                                 key.data()) != 0) {
    return std::nullopt;
  }
  return clear;
}

}  // namespace quarrymint::catalogue
