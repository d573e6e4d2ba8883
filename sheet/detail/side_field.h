#ifndef QUARRYMINT_SHEET_DETAIL_SIDE_FIELD_H_
#define QUARRYMINT_SHEET_DETAIL_SIDE_FIELD_H_

#include <memory>

namespace quarrymint::sheet::detail {

// A value kept out of line and allocated only once it is set, so that a cell that never uses the
// field pays one pointer for it. Reads of an unset field see a default-constructed T. Copies are
// deep.
template <typename T>
class SideField {
 public:
  SideField() = default;
  SideField(const SideField& other)
      : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  SideField& operator=(const SideField& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
    return *this;
  }
  SideField(SideField&&) noexcept = default;
  SideField& operator=(SideField&&) noexcept = default;

  SideField& operator=(T value) {
    if (value_) {
      *value_ = std::move(value);
    } else {
      value_ = std::make_unique<T>(std::move(value));
    }
    return *this;
  }

  const T& get() const { return value_ ? *value_ : Empty(); }
  operator const T&() const { return get(); }
  bool has_value() const { return value_ != nullptr; }

 private:
  static const T& Empty() {
    static const T empty{};
    return empty;
  }

  std::unique_ptr<T> value_;
};

}  // namespace quarrymint::sheet::detail

#endif  // QUARRYMINT_SHEET_DETAIL_SIDE_FIELD_H_
