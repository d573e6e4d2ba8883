#ifndef QUARRYMINT_SHEET_ERROR_H_
#define QUARRYMINT_SHEET_ERROR_H_

#include <stdexcept>
#include <string>

namespace quarrymint::sheet {

// Raised by the workbook model and the writer base: a position the model cannot hold, a format id
// without a writer.
class SheetError : public std::runtime_error {
 public:
  explicit SheetError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace quarrymint::sheet

#endif  // QUARRYMINT_SHEET_ERROR_H_
