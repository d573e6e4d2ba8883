#ifndef QUARRYMINT_XLSX_ERROR_H_
#define QUARRYMINT_XLSX_ERROR_H_

#include <stdexcept>
#include <string>

namespace quarrymint::xlsx {

// Raised by the .xlsx writer, with libxlsxwriter's own words where it failed.
class XlsxError : public std::runtime_error {
 public:
  explicit XlsxError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace quarrymint::xlsx

#endif  // QUARRYMINT_XLSX_ERROR_H_
