#include <memory>

#include "sheet/result_writer.h"
#include "xlsx/xlsx_result_writer.h"

// The linker is told to keep this symbol (see CMakeLists.txt), which keeps this object file, and
// with it the registration below, in every program that links the library.
extern "C" const int quarrymint_xlsx_registered = 1;

namespace quarrymint::xlsx {
namespace {

// Registers the .xlsx writer while the program loads, before main runs.
struct Registration {
  Registration() {
    sheet::RegisterResultFormat(sheet::ResultFormat{
        kXlsxFormat, ".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
        [](const sheet::ResultWriterContext& context) -> std::unique_ptr<sheet::ResultWriter> {
          return std::make_unique<XlsxResultWriter>(context);
        }});
  }
};
const Registration registration;

}  // namespace
}  // namespace quarrymint::xlsx
