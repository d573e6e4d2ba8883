#include "sheet/biff_writer.h"

#include "sheet/worksheet.h"

namespace quarrymint::sheet {

int32_t TsSpreadBIFFWriter::LastRowIndex(const TsWorksheet& worksheet) {
  LastRow = 0;
  // Compared as unsigned, so that a row above 2^31 is not hidden by the signed field; the caller
  // checks the result against the format's last row.
  uint32_t last = 0;
  worksheet.ForEachCell([&last](const TCell& cell) {
    if (last < cell.Row) last = cell.Row;
  });
  LastRow = static_cast<int32_t>(last);
  return LastRow;
}

uint16_t TsSpreadBIFFWriter::LastColIndex(const TsWorksheet& worksheet) {
  LastCol = 0;
  worksheet.ForEachCell([this](const TCell& cell) {
    if (LastCol < cell.Col) LastCol = cell.Col;
  });
  return LastCol;
}

}  // namespace quarrymint::sheet
