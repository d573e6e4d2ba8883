#ifndef QUARRYMINT_BIFF8_ERROR_H_
#define QUARRYMINT_BIFF8_ERROR_H_

#include <stdexcept>
#include <string>

namespace quarrymint::biff8 {

// Raised by the Excel 97 writer for a workbook the file format cannot hold (a row beyond the last
// one, a sheet name that is too long). Nothing has been written when it is raised.
class Biff8Error : public std::runtime_error {
 public:
  explicit Biff8Error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace quarrymint::biff8

#endif  // QUARRYMINT_BIFF8_ERROR_H_
