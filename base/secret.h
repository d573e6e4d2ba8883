#ifndef QUARRYMINT_BASE_SECRET_H_
#define QUARRYMINT_BASE_SECRET_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace quarrymint::base {

// A secret text (a password, a webhook's URL) in memory of its own: libsodium's guarded
// allocation (sodium_malloc), locked so that it is never swapped out, left out of core dumps, and
// wiped when the secret is destroyed, replaced or cleared. Move-only: a moved-from secret is
// empty, and a copy is made only on purpose (Duplicate). There is no conversion to std::string
// and no output operator; the clear text is handed out as a view, at the moment a client library
// takes it. An empty secret holds no memory.
class Secret {
 public:
  Secret() noexcept = default;
  // Each copies `clear`; the one that takes a std::string&& then wipes `clear` (see Wipe). They
  // are implicit so that a literal or a read text can be given where a secret is expected.
  // Throw std::bad_alloc when no locked memory can be had.
  Secret(std::string_view clear);    // NOLINT(google-explicit-constructor)
  Secret(const char* clear);         // NOLINT(google-explicit-constructor)
  Secret(const std::string& clear);  // NOLINT(google-explicit-constructor)
  Secret(std::string&& clear);       // NOLINT(google-explicit-constructor)
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret();

  // A secret of `size` zero bytes, for a producer (a decryption) to write the clear text into
  // through data(), so that it never passes through ordinary memory.
  static Secret OfSize(size_t size);
  // A second secret of the same text, in memory of its own.
  Secret Duplicate() const;

  // The clear text; valid while this secret lives and is not changed.
  std::string_view view() const noexcept { return {data_ != nullptr ? data_ : "", size_}; }
  // The clear text followed by a zero byte; the same lifetime as view().
  const char* c_str() const noexcept { return data_ != nullptr ? data_ : ""; }
  // The bytes, for writing. nullptr when empty.
  char* data() noexcept { return data_; }
  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // Wipes and frees the memory; the secret is then empty.
  void clear() noexcept;

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
};

// Overwrites every byte that `text` holds, its whole capacity, with zeros, and leaves it empty:
// for the ordinary strings a secret passed through where no Secret could be used.
void Wipe(std::string& text) noexcept;

}  // namespace quarrymint::base

#endif  // QUARRYMINT_BASE_SECRET_H_
