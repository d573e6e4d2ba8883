#include "sheet/detail/cell_store.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace quarrymint::sheet::detail {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// Heap blocks come first, so that a small worksheet costs little.
constexpr size_t kHeapBlockCells = 1024;
constexpr size_t kHeapBlocks = 8;

bool ColumnBefore(const TCell* cell, uint8_t col) { return cell->Col < col; }

// A 2 MiB region aligned to 2 MiB and marked for huge pages, or nullptr.
void* MapHugeBlock() {
  void* raw =
      mmap(nullptr, 2 * kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  // Give back the slack on both sides of the aligned block.
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = start + 2 * kHugePage;
  if (end > aligned + kHugePage) {
    munmap(reinterpret_cast<void*>(aligned + kHugePage), end - aligned - kHugePage);
  }
  void* block = reinterpret_cast<void*>(aligned);
  madvise(block, kHugePage, MADV_HUGEPAGE);  // a hint only; ordinary pages work as well
  return block;
}

}  // namespace

TCell* CellStore::Find(uint32_t row, uint8_t col) const {
  const auto it = rows_.find(row);
  if (it == rows_.end()) return nullptr;
  const std::vector<TCell*>& cells = it->second;
  const auto pos = std::lower_bound(cells.begin(), cells.end(), col, ColumnBefore);
  if (pos == cells.end() || (*pos)->Col != col) return nullptr;
  return *pos;
}

TCell* CellStore::Obtain(uint32_t row, uint8_t col) {
  // Result sets arrive row by row, so the last row is checked before searching the tree.
  if (!rows_.empty()) {
    auto last = std::prev(rows_.end());
    if (last->first == row) return InsertIntoRow(last->second, row, col);
  }
  auto [it, inserted] = rows_.try_emplace(row);
  if (inserted) {
    if (!rows_.empty() && it != rows_.begin()) last_row_size_ = std::prev(it)->second.size();
    it->second.reserve(std::max<size_t>(4, last_row_size_));
  }
  return InsertIntoRow(it->second, row, col);
}

TCell* CellStore::InsertIntoRow(std::vector<TCell*>& cells, uint32_t row, uint8_t col) {
  size_t index = cells.size();
  if (!cells.empty() && cells.back()->Col >= col) {
    const auto pos = std::lower_bound(cells.begin(), cells.end(), col, ColumnBefore);
    if ((*pos)->Col == col) return *pos;
    index = static_cast<size_t>(pos - cells.begin());
  }
  if (cells.size() == cells.capacity()) {
    // Grow by a quarter rather than doubling: rows are short and numerous.
    cells.reserve(cells.capacity() + std::max<size_t>(4, cells.capacity() / 4));
  }
  TCell* cell = NewCell(row, col);
  cells.insert(cells.begin() + static_cast<std::ptrdiff_t>(index), cell);
  return cell;
}

void CellStore::AddBlock() {
  if (blocks_.size() >= kHeapBlocks) {
    if (void* memory = MapHugeBlock()) {
      blocks_.push_back({static_cast<TCell*>(memory), kHugePage / sizeof(TCell), 0, true});
      return;
    }
  }
  auto* memory = static_cast<TCell*>(::operator new(kHeapBlockCells * sizeof(TCell)));
  blocks_.push_back({memory, kHeapBlockCells, 0, false});
}

TCell* CellStore::NewCell(uint32_t row, uint8_t col) {
  if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity) {
    blocks_.reserve(blocks_.size() + 1);
    AddBlock();
  }
  Block& block = blocks_.back();
  TCell* cell = new (block.cells + block.used) TCell();
  ++block.used;
  cell->Row = row;
  cell->Col = col;
  ++count_;
  return cell;
}

void CellStore::Clear() {
  rows_.clear();
  for (Block& block : blocks_) {
    for (size_t i = 0; i < block.used; ++i) block.cells[i].~TCell();
    if (block.mapped) {
      munmap(block.cells, kHugePage);
    } else {
      ::operator delete(block.cells);
    }
  }
  blocks_.clear();
  count_ = 0;
  last_row_size_ = 0;
}

}  // namespace quarrymint::sheet::detail
