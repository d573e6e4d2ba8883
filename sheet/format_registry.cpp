#include "sheet/format_registry.h"

#include "sheet/custom_spread_writer.h"
#include "sheet/error.h"

namespace quarrymint::sheet {

std::vector<TsSpreadFormatData>& FormatRegistry() {
  // Built on first use, so that registrations from static objects of other translation units
  // never see it unconstructed.
  static std::vector<TsSpreadFormatData> registry;
  return registry;
}

void RegisterFormat(ReaderFactory reader_class, WriterFactory writer_class, FormatId format_id) {
  FormatRegistry().push_back(TsSpreadFormatData{reader_class, writer_class, format_id});
}

std::unique_ptr<TsCustomSpreadWriter> CreateWriterFor(FormatId format_id) {
  for (const TsSpreadFormatData& entry : FormatRegistry()) {
    if (entry.Format == format_id && entry.WriterClass != nullptr) return entry.WriterClass();
  }
  throw SheetError(kUnsupportedWriteFormat);
}

}  // namespace quarrymint::sheet
