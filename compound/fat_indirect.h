#ifndef QUARRYMINT_COMPOUND_FAT_INDIRECT_H_
#define QUARRYMINT_COMPOUND_FAT_INDIRECT_H_

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "base/memory_stream.h"
#include "base/stream.h"
#include "compound/records.h"

namespace quarrymint::compound {

// Open modes of an entry or chain stream; the values are passed through unchanged.
inline constexpr uint16_t kOpenReadOnly = 0;
inline constexpr uint16_t kOpenWriteOnly = 1;
inline constexpr uint16_t kOpenReadWrite = 2;
// A new entry, or an existing entry emptied.
inline constexpr uint16_t kOpenCreate = 0xFF00;

// The state of one byte stream over a sector chain. An entry stream whose size is below the mini
// stream cutoff when it is opened is held whole in `memory`, and its start sector, when it has
// one, is a mini sector number.
struct TWCBFStreamDescriptor {
  // First sector of the chain; kEndOfChain when the stream has no sector.
  uint32_t start_sector = kEndOfChain;
  // Sector holding the byte at `position`; kFreeSect means "find it by walking the chain".
  uint32_t current_sector = kFreeSect;
  int64_t position = 0;
  int64_t size = 0;
  // Set by every write call.
  bool dirty = false;
  uint16_t mode = kOpenReadWrite;
  std::unique_ptr<base::MemoryStream> memory;

  // A copy of the chain state; a memory buffer is not copied.
  TWCBFStreamDescriptor CopyChainState() const;
};

// The engine under the compound file layer: owns the header of one open container, reads and
// changes the FAT through a one-sector cache, keeps the DIFAT table, allocates sectors and offers
// byte streams over sector chains (the directory, the mini FAT, the mini stream and the entries
// the layer opens).
//
// The engine works on `file`, which must outlive it and which it does not own. Closing is
// explicit: CloseContainer() writes what is pending and raises on any failed or short write; the
// destructor only releases memory and never touches the file.
class TFATIndirect {
 public:
  struct SectorLocation {
    uint32_t block;   // 0: the header's DIFAT entries; i >= 1: the i-th DIFAT sector
    uint32_t slot;    // index of the FAT sector within the block
    uint32_t offset;  // entry index within that FAT sector
  };

  // Stores the file and sets its position to 0. Nothing is read or written yet.
  explicit TFATIndirect(base::Stream& file);
  virtual ~TFATIndirect();

  TFATIndirect(const TFATIndirect&) = delete;
  TFATIndirect& operator=(const TFATIndirect&) = delete;

  // Create mode writes a new header and the directory with its root entry; open mode reads an
  // existing container and returns false when the file is not one. Raises GeneralError for a
  // major version other than 3 or 4.
  bool OpenContainer(bool create_new);
  // Writes back the cached FAT sector and the DIFAT sectors and, when the container was changed,
  // cuts the surplus sector off the chains it owns, writes the final header and pads the file to a
  // whole sector with 0xFF. Raises StreamError on any short write. Call once, last.
  void CloseContainer();

  // Sectors and the FAT.
  SectorLocation LocateSector(uint32_t sector) const;
  uint32_t GetNextSector(uint32_t sector);
  void SetNextSector(uint32_t sector, uint32_t value);
  // Takes a free sector, sets its FAT entry to `value` and, unless `previous` is kFreeSect,
  // links `previous` to it. Tries the sector after `hint` first. kFreeSect when nothing is left.
  uint32_t AllocateSector(uint32_t hint, uint32_t previous, uint32_t value);
  int64_t ChainLength(uint32_t start);
  void FreeChain(uint32_t start, uint32_t value);
  // Ends the chain that starts at `start` with the last sector that holds some of `size` bytes and
  // frees whatever the chain named after it. Writes leave one linked sector after a write that ends
  // on a sector boundary; this removes it once nothing more will be written.
  void CutSurplusSector(uint32_t start, int64_t size);

  // The one-sector FAT cache. `fat_sector` is the file sector that holds the FAT data.
  void LoadFATSector(uint32_t fat_sector);
  void PutFATSector(uint32_t fat_sector, const std::vector<uint32_t>& data);
  void MarkFATSectorDirty(uint32_t fat_sector);
  void FlushFATCache();
  void NewFATSector(uint32_t fat_sector);
  // Lowest index >= `from` whose entry is kFreeSect, or -1.
  static int64_t FindFreeEntry(const std::vector<uint32_t>& cache, int64_t from);
  void LoadDIFAT();
  void SaveDIFAT();

  // Streams over chains.
  void OpenDescriptor(uint32_t start, uint16_t mode, TWCBFStreamDescriptor& descriptor,
                      int64_t size);
  // Stores a changed stream held in memory in the mini stream, then drops the memory buffer.
  void CloseDescriptor(TWCBFStreamDescriptor& descriptor);
  int64_t ReadStreamData(TWCBFStreamDescriptor& descriptor, void* buffer, int64_t count);
  // Returns the bytes the file took; fewer than `count` when the file took fewer.
  int64_t WriteStreamData(TWCBFStreamDescriptor& descriptor, const void* buffer, int64_t count);
  // Origin 0 from the start, 1 from the position, 2 from the end. Returns the new position.
  int64_t SeekStreamData(TWCBFStreamDescriptor& descriptor, int origin, int64_t offset);
  bool IsMiniSize(int64_t size) const;
  void SaveMiniStream(TWCBFStreamDescriptor& descriptor, base::MemoryStream& memory);
  void LoadMiniStream(TWCBFStreamDescriptor& descriptor, base::MemoryStream& memory);
  std::vector<uint32_t> AllocateMiniSectors(uint32_t count);
  void FreeMiniChain(uint32_t start, uint32_t value);
  void ConvertToRegular(TWCBFStreamDescriptor& descriptor);

  TWCBFHeaderRecord& header() { return header_; }
  bool modified() const { return modified_; }
  void set_modified() { modified_ = true; }
  uint32_t sector_size() const { return sector_size_; }
  uint32_t cached_fat_sector() const { return cached_fat_sector_; }
  size_t difat_blocks() const { return difat_.size() + 1; }
  TWCBFStreamDescriptor& directory_descriptor() { return directory_; }
  TWCBFStreamDescriptor& mini_fat_descriptor() { return mini_fat_; }
  TWCBFStreamDescriptor& mini_stream_descriptor() { return mini_stream_; }

 protected:
  // Called with the header in create mode right after the create-mode values are set.
  virtual void HeaderHook(TWCBFHeaderRecord& header);

 private:
  uint64_t SectorOffset(uint32_t sector) const;
  uint32_t SlotsInBlock(uint32_t block) const;
  uint32_t& DifatSlot(uint32_t block, uint32_t slot);
  uint32_t FirstSectorOfSlot(uint32_t block, uint32_t slot) const;
  // Creates the FAT sector of an empty DIFAT slot in the first sector the slot covers.
  void CreateFATSectorForSlot(uint32_t block, uint32_t slot);
  // Takes the lowest free entry of the FAT sector in (block, slot) if there is one.
  uint32_t TakeFromSlot(uint32_t block, uint32_t slot, int64_t preferred, uint32_t previous,
                        uint32_t value);
  uint32_t AddDIFATSector(uint32_t previous, uint32_t value);
  void SeekCurrentSector(TWCBFStreamDescriptor& descriptor);
  // The sector after `last` when the chain goes on there, or can be extended there, inside the
  // cached FAT sector (allocating it as AllocateSector would); kFreeSect otherwise.
  uint32_t ContinueRun(uint32_t last);
  void NoteBoundaryLink(uint32_t start, uint32_t last, uint32_t next, int64_t next_index);
  bool IsInternal(const TWCBFStreamDescriptor& descriptor) const;
  // Writes through a chain and raises StreamError unless every byte was taken.
  void WriteAllStreamData(TWCBFStreamDescriptor& descriptor, const void* buffer, int64_t count);
  std::vector<uint32_t> ReadMiniFAT();
  void WriteMiniFAT(const std::vector<uint32_t>& entries);
  // Raw file access; the write raises StreamError on a short count.
  void WriteAt(uint64_t offset, const void* data, int64_t count);
  int64_t ReadAt(uint64_t offset, void* data, int64_t count);
  void WriteFATCache();
  // Forgets a remembered FAT sector whose file bytes something else overwrites.
  void ForgetWrittenFATSector(uint32_t sector);
  // The most sectors a chain in this file can have; a longer walk is a loop.
  int64_t ChainLimit();

  base::Stream& file_;
  TWCBFHeaderRecord header_;
  bool modified_ = false;
  uint32_t cached_fat_sector_ = kFreeSect;
  std::vector<uint32_t> fat_cache_;
  bool cache_dirty_ = false;
  // Transfer buffer for mini sectors.
  std::vector<uint8_t> sector_buffer_;
  // The FAT cache as file bytes; separate so a FAT switch never clobbers a pending mini sector.
  std::vector<uint8_t> fat_bytes_;
  // The last two FAT sectors written to the file, as written. Writing a stream across a FAT range
  // boundary switches the cache back and forth between two FAT sectors; these copies spare
  // reading back what was just written. They never hold anything the file does not.
  struct WrittenFATSector {
    uint32_t sector = kFreeSect;
    std::vector<uint32_t> entries;
  };
  WrittenFATSector written_fat_[2];
  // FAT sectors seen without a free entry since their last entry was freed: the full search skips
  // them instead of reading them again. Every store of FREESECT into a FAT sector drops it here.
  std::unordered_set<uint32_t> full_fat_sectors_;
  // Per chain (by start sector): the sector a write chained after `last` on reaching a sector
  // boundary, and its index in the chain. Lets closing cut a surplus sector without walking.
  struct BoundaryLink {
    uint32_t start;
    uint32_t last;
    uint32_t next;
    int64_t next_index;
  };
  std::vector<BoundaryLink> boundary_links_;
  uint32_t sector_size_ = kSectorSize;
  uint32_t entries_per_fat_sector_ = kFatEntriesPerSector;
  uint32_t header_covered_sectors_ = kHeaderDifatEntries * kFatEntriesPerSector;
  uint32_t header_area_ = kHeaderSize;
  // DIFAT sectors 1, 2, ... of the table; block 0 is header_.difat.
  std::vector<std::vector<uint32_t>> difat_;
  TWCBFStreamDescriptor directory_;
  TWCBFStreamDescriptor mini_fat_;
  TWCBFStreamDescriptor mini_stream_;
};

}  // namespace quarrymint::compound

#endif  // QUARRYMINT_COMPOUND_FAT_INDIRECT_H_
