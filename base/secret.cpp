#include "base/secret.h"

#include <sodium.h>

#include <cstring>
#include <new>
#include <utility>

namespace quarrymint::base {
namespace {

// `size` bytes and a terminating zero of guarded, locked memory (sodium_malloc places the block
// against a guard page, locks it and marks it to be left out of core dumps), all zero.
char* Allocate(size_t size) {
  // sodium_malloc needs the page size that sodium_init finds.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::bad_alloc();
  void* memory = sodium_malloc(size + 1);
  if (memory == nullptr) throw std::bad_alloc();
  std::memset(memory, 0, size + 1);
  return static_cast<char*>(memory);
}

}  // namespace

Secret::Secret(std::string_view clear) {
  if (clear.empty()) return;
  data_ = Allocate(clear.size());
  size_ = clear.size();
  std::memcpy(data_, clear.data(), clear.size());
}

Secret::Secret(const char* clear) : Secret(std::string_view(clear != nullptr ? clear : "")) {}

Secret::Secret(const std::string& clear) : Secret(std::string_view(clear)) {}

Secret::Secret(std::string&& clear) : Secret(std::string_view(clear)) { Wipe(clear); }

Secret::Secret(Secret&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    clear();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

Secret::~Secret() { clear(); }

Secret Secret::OfSize(size_t size) {
  Secret secret;
  if (size == 0) return secret;
  secret.data_ = Allocate(size);
  secret.size_ = size;
  return secret;
}

Secret Secret::Duplicate() const { return Secret(view()); }

void Secret::clear() noexcept {
  // sodium_free wipes the block before it gives the pages back.
  if (data_ != nullptr) sodium_free(data_);
  data_ = nullptr;
  size_ = 0;
}

void Wipe(std::string& text) noexcept {
  // Growing to the capacity keeps the buffer and makes every byte of it the string's own.
  text.resize(text.capacity());
  sodium_memzero(text.data(), text.size());
  text.clear();
}

}  // namespace quarrymint::base
