#ifndef QUARRYMINT_SHEET_DETAIL_CELL_STORE_H_
#define QUARRYMINT_SHEET_DETAIL_CELL_STORE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "sheet/cell.h"

namespace quarrymint::sheet::detail {

// The cells of one worksheet, ordered by row and then by column.
//
// Rows live in a balanced search tree keyed by row index; each row keeps pointers to its cells
// sorted by column. A row holds at most 256 cells, so finding or inserting inside a row is bounded
// by a constant and the cost of both is logarithmic in the number of rows. The cells themselves
// are constructed in place in blocks that never move, so a cell's address stays valid until
// Clear(). Small stores use small heap blocks; large ones take whole 2 MiB blocks that the kernel
// may back with huge pages, which spares most page faults when millions of cells are stored.
class CellStore {
 public:
  CellStore() = default;
  CellStore(const CellStore&) = delete;
  CellStore& operator=(const CellStore&) = delete;
  ~CellStore() { Clear(); }

  // The cell at (row, col), or nullptr.
  TCell* Find(uint32_t row, uint8_t col) const;
  // The cell at (row, col); a new all-zero cell with Row and Col set when there is none.
  TCell* Obtain(uint32_t row, uint8_t col);
  // Destroys every cell.
  void Clear();
  size_t size() const { return count_; }

  // Calls visit(const TCell&) for every cell, by row and then by column.
  template <typename Visitor>
  void ForEach(Visitor&& visit) const {
    for (const auto& [row, cells] : rows_) {
      for (const TCell* cell : cells) visit(*cell);
    }
  }

 private:
  struct Block {
    TCell* cells;
    size_t capacity;
    size_t used;
    bool mapped;  // from the page allocator rather than the heap
  };

  TCell* NewCell(uint32_t row, uint8_t col);
  TCell* InsertIntoRow(std::vector<TCell*>& cells, uint32_t row, uint8_t col);
  void AddBlock();

  std::map<uint32_t, std::vector<TCell*>> rows_;
  std::vector<Block> blocks_;
  size_t count_ = 0;
  // The cell count of the row created last: rows of a result set are alike, so a new row
  // reserves that much at once.
  size_t last_row_size_ = 0;
};

}  // namespace quarrymint::sheet::detail

#endif  // QUARRYMINT_SHEET_DETAIL_CELL_STORE_H_
