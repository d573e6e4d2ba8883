#ifndef QUARRYMINT_SHEET_CELL_H_
#define QUARRYMINT_SHEET_CELL_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sheet/detail/side_field.h"

namespace quarrymint::sheet {

// Which of a cell's value fields holds its value.
enum class TCellKind : uint8_t {
  ckEmpty = 0,       // none
  ckFormula = 1,     // Formula
  ckRPNFormula = 2,  // RPNFormula
  ckNumber = 3,      // Number
  ckText = 4,        // Text
  ckDateTime = 5,    // DateTime
};

// TCell::FormatFlags is a set of these bits: which formatting attributes apply to the cell.
using CellFormatFlags = uint8_t;
inline constexpr CellFormatFlags ffRotation = 1 << 0;    // Rotation applies
inline constexpr CellFormatFlags ffBold = 1 << 1;        // the text is bold
inline constexpr CellFormatFlags ffBorders = 1 << 2;     // Borders applies
inline constexpr CellFormatFlags ffBackground = 1 << 3;  // Background applies

enum class TTextRotation : uint8_t {
  trHorizontal = 0,
  trClockwise = 1,         // turned 90 degrees clockwise
  trCounterClockwise = 2,  // turned 90 degrees counter-clockwise
};

// TCell::Borders is a set of these bits: the edges that carry a thin line.
using CellBorders = uint8_t;
inline constexpr CellBorders bdTop = 1 << 0;
inline constexpr CellBorders bdLeft = 1 << 1;
inline constexpr CellBorders bdRight = 1 << 2;
inline constexpr CellBorders bdBottom = 1 << 3;

// An index into kCellColourRgb.
using TCellColour = uint8_t;

// The model's colour table: colour c is kCellColourRgb[c], as 0xRRGGBB.
inline constexpr std::array<uint32_t, 18> kCellColourRgb = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF, 0x800000,
    0x008000, 0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080, 0xE6E6E6, 0xCCCCCC,
};

// The highest column index a cell can have: the column is held in 8 bits.
inline constexpr uint32_t kMaxColumn = 255;

// A formula in text form, UTF-8.
using TsFormula = std::string;

// One token of a formula in reverse Polish order. No operation of the model creates one; the type
// exists so that a cell record has room for such a formula.
struct TsFormulaElement {
  uint8_t ElementKind = 0;
  uint32_t Row = 0;
  uint8_t Col = 0;
  double DoubleValue = 0;
};

using TsRPNFormula = std::vector<TsFormulaElement>;

// One stored cell. A default-constructed cell is all zero: ckEmpty, no formatting, numbers 0,
// texts and formulas empty. Setting a value changes Kind and that kind's field only.
//
// The record is stored compactly, since a result set holds millions of them: the formula fields
// are kept out of line and take one pointer each until they are set, and Number and DateTime
// share their eight bytes, as no cell uses both (storing a date-time replaces a number and the
// other way round; storing a text leaves both alone).
struct TCell {
  uint8_t Col = 0;
  uint32_t Row = 0;
  TCellKind Kind = TCellKind::ckEmpty;
  CellFormatFlags FormatFlags = 0;
  TTextRotation Rotation = TTextRotation::trHorizontal;  // when ffRotation is set
  CellBorders Borders = 0;                               // when ffBorders is set
  TCellColour Background = 0;                            // when ffBackground is set
  union {
    double Number = 0;
    double DateTime;  // a count of days
  };
  std::string Text;
  detail::SideField<TsFormula> Formula;
  detail::SideField<TsRPNFormula> RPNFormula;
};

}  // namespace quarrymint::sheet

#endif  // QUARRYMINT_SHEET_CELL_H_
