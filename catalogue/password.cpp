/*
 * Converts between a clear password and the text kept for it: sealing, then Base64, then a marker
 * in front, and the same steps backwards. The PasswordProtection passed in does the cryptography.
 * Opening must use a protection that can unseal what the other sealed.
 */
#include "catalogue/password.h"

#include <sodium.h>

#include "catalogue/error.h"

namespace quarrymint::catalogue {
namespace {

constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;

[[noreturn]] void ThrowCannotMakeClear() {
  throw CatalogueError(
      "A stored password cannot be made clear: it was protected by another user or on another "
      "machine");
}

}  // namespace

std::string ProtectPassword(std::string_view clear, PasswordProtection& protection) {
  const std::string sealed = protection.Seal(clear);
  // The length macro counts a terminating zero: 40 sealed bytes need 56 characters and so 57 here.
  std::string encoded(sodium_base64_ENCODED_LEN(sealed.size(), kVariant), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(),
                    reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size(), kVariant);
  encoded.resize(encoded.size() - 1);  // the terminating zero
  return std::string(kProtectedMarker) + encoded;
}

base::Secret MakePasswordClear(std::string_view stored, PasswordProtection& protection) {
  if (!stored.starts_with(kProtectedMarker)) return base::Secret(stored);
  const std::string_view encoded = stored.substr(kProtectedMarker.size());
  // Room for the longest result: 56 characters give 45 bytes, enough for the 40 decoded, and size
  // then tells the real length.
  std::string sealed(encoded.size() / 4 * 3 + 3, '\0');
  size_t size = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(sealed.data()), sealed.size(),
                        encoded.data(), encoded.size(), nullptr, &size, nullptr, kVariant) != 0) {
    ThrowCannotMakeClear();
  }
  sealed.resize(size);
  std::optional<base::Secret> clear = protection.Unseal(sealed);
  if (!clear) ThrowCannotMakeClear();
  return *std::move(clear);
}

}  // namespace quarrymint::catalogue
