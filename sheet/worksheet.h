#ifndef QUARRYMINT_SHEET_WORKSHEET_H_
#define QUARRYMINT_SHEET_WORKSHEET_H_

#include <cstdint>
#include <string>

#include "sheet/cell.h"
#include "sheet/detail/cell_store.h"

namespace quarrymint::sheet {

// One worksheet: a name and the cells it owns, at most one per (row, column), kept in order of
// row and then column. Row and column arguments are 32-bit; a column above kMaxColumn cannot be
// held by a cell.
class TsWorksheet {
 public:
  explicit TsWorksheet(std::string name) : Name(std::move(name)) {}
  TsWorksheet(const TsWorksheet&) = delete;
  TsWorksheet& operator=(const TsWorksheet&) = delete;

  // The cell at (row, col), or nullptr. A column above kMaxColumn holds no cell.
  TCell* LookupCell(uint32_t row, uint32_t col);
  const TCell* LookupCell(uint32_t row, uint32_t col) const;

  // The cell at (row, col); when there is none, inserts a new all-zero cell with Row and Col set.
  // Throws SheetError naming the limit, and stores nothing, when col is above kMaxColumn.
  // A returned cell stays valid until ClearCells() or the worksheet's destruction.
  TCell* ObtainCell(uint32_t row, uint32_t col);

  // ObtainCell, then set Kind and the one value field of that kind. The text is copied.
  void PutText(uint32_t row, uint32_t col, std::string_view text);
  void PutNumber(uint32_t row, uint32_t col, double value);
  void PutDateTime(uint32_t row, uint32_t col, double value);

  // Destroys every cell.
  void ClearCells() { cells_.Clear(); }

  size_t CellCount() const { return cells_.size(); }

  // Calls visit(const TCell&) once for every cell, row by row from the lowest, each row from its
  // lowest column.
  template <typename Visitor>
  void ForEachCell(Visitor&& visit) const {
    cells_.ForEach(std::forward<Visitor>(visit));
  }

  // The sheet's name, UTF-8; any text is accepted here.
  std::string Name;

 private:
  detail::CellStore cells_;
};

}  // namespace quarrymint::sheet

#endif  // QUARRYMINT_SHEET_WORKSHEET_H_
