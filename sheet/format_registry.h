#ifndef QUARRYMINT_SHEET_FORMAT_REGISTRY_H_
#define QUARRYMINT_SHEET_FORMAT_REGISTRY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sheet/custom_spread_writer.h"

namespace quarrymint::sheet {

// The number that chooses a file format when saving.
using FormatId = uint8_t;
inline constexpr FormatId fmtExcel2 = 0;
inline constexpr FormatId fmtExcel5 = 3;
inline constexpr FormatId fmtExcel97 = 4;
inline constexpr FormatId fmtOOXML = 5;
inline constexpr FormatId fmtOpenDocument = 6;

// The message raised for a format id that has no writer.
inline constexpr char kUnsupportedWriteFormat[] =
    "Tried to write a spreadsheet using an unsupported format";

// Constructs a writer of one class; the caller owns the result.
using WriterFactory = std::unique_ptr<TsCustomSpreadWriter> (*)();
// This system reads no spreadsheet files: the reader slot of an entry is always empty.
using ReaderFactory = std::nullptr_t;

// One registry entry.
struct TsSpreadFormatData {
  ReaderFactory ReaderClass = nullptr;
  WriterFactory WriterClass = nullptr;
  FormatId Format = 0;
};

// The process-wide list of registered formats, in registration order. Format modules fill it from
// static objects while the program loads; afterwards it is only read.
std::vector<TsSpreadFormatData>& FormatRegistry();

// Appends one entry. An id registered twice is not checked; the first entry wins on lookup.
void RegisterFormat(ReaderFactory reader_class, WriterFactory writer_class, FormatId format_id);

// A new writer from the first entry registered under `format_id`. Throws SheetError
// kUnsupportedWriteFormat when there is none.
std::unique_ptr<TsCustomSpreadWriter> CreateWriterFor(FormatId format_id);

}  // namespace quarrymint::sheet

#endif  // QUARRYMINT_SHEET_FORMAT_REGISTRY_H_
