#ifndef QUARRYMINT_CATALOGUE_KEY_FILE_PROTECTION_H_
#define QUARRYMINT_CATALOGUE_KEY_FILE_PROTECTION_H_

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "catalogue/password.h"

namespace quarrymint::catalogue {

// The key file of the current user: $XDG_CONFIG_HOME/quarrymint/password.key, or
// ~/.config/quarrymint/password.key when XDG_CONFIG_HOME is unset, empty or not an absolute path.
// Throws CatalogueError when neither that variable nor HOME gives a folder.
std::string DefaultKeyPath();

// Per-user protection with a secret key kept in a file that only the user can read (mode 0600).
// The key is read, or made and written, at the first Seal or Unseal: a new key goes to a temporary
// file in the same folder which is then linked into place, so a reader never sees half a key and
// two programs making a key at once end up sharing the first one. Sealed bytes are a fresh random
// nonce followed by libsodium's crypto_secretbox of the text under the key.
class KeyFileProtection : public PasswordProtection {
 public:
  // Uses DefaultKeyPath(), looked up at the first use.
  KeyFileProtection() = default;
  explicit KeyFileProtection(std::string key_path) : key_path_(std::move(key_path)) {}
  ~KeyFileProtection() override;

  std::string Seal(std::string_view clear) override;
  std::optional<base::Secret> Unseal(std::string_view sealed) override;

 private:
  static constexpr size_t kKeySize = 32;

  const std::array<unsigned char, kKeySize>& Key();

  std::string key_path_;
  std::optional<std::array<unsigned char, kKeySize>> key_;
};

}  // namespace quarrymint::catalogue

#endif  // QUARRYMINT_CATALOGUE_KEY_FILE_PROTECTION_H_
