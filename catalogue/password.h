#ifndef QUARRYMINT_CATALOGUE_PASSWORD_H_
#define QUARRYMINT_CATALOGUE_PASSWORD_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/secret.h"

namespace quarrymint::catalogue {

// The per-user data protection of the platform: bytes sealed by one user on one machine can be
// opened only by the same user there. On Linux a secret key in the user's configuration folder
// serves (KeyFileProtection); a Windows build would use DPAPI behind the same interface.
class PasswordProtection {
 public:
  PasswordProtection() = default;
  PasswordProtection(const PasswordProtection&) = delete;
  PasswordProtection& operator=(const PasswordProtection&) = delete;
  virtual ~PasswordProtection() = default;

  // Returns the protected bytes of `clear`. Throws CatalogueError when the facility fails.
  virtual std::string Seal(std::string_view clear) = 0;
  // Returns the clear bytes, written straight into locked memory, or nothing when `sealed` was not
  // sealed by this user here (or is damaged). Throws CatalogueError when the facility itself
  // fails.
  virtual std::optional<base::Secret> Unseal(std::string_view sealed) = 0;
};

// Begins every protected password in the `pwd` column; the Base64 of the sealed bytes follows.
inline constexpr std::string_view kProtectedMarker = "{qm-sealed}";

// The stored form of `clear`: kProtectedMarker followed by the Base64 of the sealed bytes.
std::string ProtectPassword(std::string_view clear, PasswordProtection& protection);

// The clear form of a stored password. A value without the marker is a plain password kept by an
// older catalogue and comes back unchanged. A value with the marker that cannot be decoded or
// opened raises CatalogueError (it was protected by another user or on another machine); the
// message never holds the value.
base::Secret MakePasswordClear(std::string_view stored, PasswordProtection& protection);

}  // namespace quarrymint::catalogue

#endif  // QUARRYMINT_CATALOGUE_PASSWORD_H_
