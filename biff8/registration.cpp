#include <memory>

#include "biff8/biff8_writer.h"
#include "biff8/xls_result_writer.h"
#include "sheet/format_registry.h"
#include "sheet/result_writer.h"

// The linker is told to keep this symbol (see CMakeLists.txt), which keeps this object file, and
// with it the registration below, in every program that links the library.
extern "C" const int quarrymint_biff8_registered = 1;

namespace quarrymint::biff8 {
namespace {

std::unique_ptr<sheet::TsCustomSpreadWriter> NewBiff8Writer() {
  return std::make_unique<TsSpreadBIFF8Writer>();
}

// Registers the Excel 97 writer, for workbooks and for results, while the program loads, before
// main runs.
struct Registration {
  Registration() {
    sheet::RegisterFormat(nullptr, &NewBiff8Writer, sheet::fmtExcel97);
    sheet::RegisterResultFormat(sheet::ResultFormat{
        "xls", ".xls", "application/vnd.ms-excel",
        [](const sheet::ResultWriterContext& context) -> std::unique_ptr<sheet::ResultWriter> {
          return std::make_unique<XlsResultWriter>(context.temporary_files);
        }});
  }
};
const Registration registration;

}  // namespace
}  // namespace quarrymint::biff8
