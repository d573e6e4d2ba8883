#ifndef QUARRYMINT_SHEET_BIFF_WRITER_H_
#define QUARRYMINT_SHEET_BIFF_WRITER_H_

#include <cstdint>

#include "sheet/custom_spread_writer.h"

namespace quarrymint::sheet {

// The base of the Excel writers: the worksheet's extent and the colour palette.
class TsSpreadBIFFWriter : public TsCustomSpreadWriter {
 public:
  // The highest Row of any cell of `worksheet`; 0 when it has none.
  int32_t LastRowIndex(const TsWorksheet& worksheet);
  // The highest Col of any cell of `worksheet`; 0 when it has none.
  uint16_t LastColIndex(const TsWorksheet& worksheet);
  // The palette index under which the Excel palette holds colour `colour` of the model's table.
  static uint8_t PaletteIndexOf(TCellColour colour) { return static_cast<uint8_t>(8 + colour); }

 protected:
  // Scratch fields of LastRowIndex and LastColIndex.
  int32_t LastRow = 0;
  uint16_t LastCol = 0;
};

}  // namespace quarrymint::sheet

#endif  // QUARRYMINT_SHEET_BIFF_WRITER_H_
