#include <memory>

#include "csv/csv_result_writer.h"
#include "sheet/result_writer.h"

// The linker is told to keep this symbol (see CMakeLists.txt), which keeps this object file, and
// with it the registration below, in every program that links the library.
extern "C" const int quarrymint_csv_registered = 1;

namespace quarrymint::csv {
namespace {

// Registers the comma-separated writer while the program loads, before main runs.
struct Registration {
  Registration() {
    sheet::RegisterResultFormat(sheet::ResultFormat{
        kCsvFormat, ".csv", "text/csv",
        [](const sheet::ResultWriterContext& context) -> std::unique_ptr<sheet::ResultWriter> {
          return std::make_unique<CsvResultWriter>(context.temporary_files,
                                                   context.csv_byte_order_mark);
        }});
  }
};
const Registration registration;

}  // namespace
}  // namespace quarrymint::csv
