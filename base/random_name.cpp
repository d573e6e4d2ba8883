/*
 * Fills eight bytes from the kernel and spells each one as two hexadecimal digits, the high half
 * first.
 */
#include "base/random_name.h"

#include <sys/random.h>

#include <cerrno>

#include "base/error.h"

namespace quarrymint::base {

std::string RandomHexName() {
  unsigned char bytes[8];
  size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may deliver fewer bytes than asked, so each pass requests just the remainder,
    // behind those already stored.
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IoError(SystemErrorText("Unable to get random bytes", errno));
    }
    got += static_cast<size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

}  // namespace quarrymint::base
