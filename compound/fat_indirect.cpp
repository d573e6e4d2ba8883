/*
 * Reads and writes the sector layer of an OLE compound file: streams are chains of sectors linked
 * through the FAT, the DIFAT tells where the FAT sectors lie, and small streams share one mini
 * stream. OpenContainer has to run first, since it sets the geometry and sizes the buffers. Stream
 * calls follow chains with GetNextSector and grow them with AllocateSector; all of them share one
 * cached FAT sector, so any lookup may replace what it holds. Changed small streams reach the file
 * through CloseDescriptor, which must therefore precede CloseContainer, where the last FAT
 * changes, the DIFAT and the header are written.
 */
#include "compound/fat_indirect.h"

#include <algorithm>
#include <string>

#include "compound/detail/little_endian.h"
#include "compound/errors.h"

namespace quarrymint::compound {
namespace {

// Free, end-of-chain, FAT and DIFAT markers share the top of the number range, so one comparison
// tells a marker from a link that can be followed.
bool IsSpecial(uint32_t sector) { return sector >= kFirstSpecialSector; }

[[noreturn]] void ThrowDamaged() { throw GeneralError("Damaged stream"); }

}  // namespace

// The in-memory content of a small stream is left out: `memory` has a single owner, so the copy
// describes the chain but carries no buffered bytes.
TWCBFStreamDescriptor TWCBFStreamDescriptor::CopyChainState() const {
  TWCBFStreamDescriptor copy;
  copy.start_sector = start_sector;
  copy.current_sector = current_sector;
  copy.position = position;
  copy.size = size;
  copy.dirty = dirty;
  copy.mode = mode;
  return copy;
}

TFATIndirect::TFATIndirect(base::Stream& file) : file_(file) { file_.SetPosition(0); }

TFATIndirect::~TFATIndirect() = default;

// Does nothing here. OpenContainer calls it for a new container after setting the defaults and
// before filling the DIFAT, so a changed sector size takes effect and is still checked, while
// changes to the DIFAT are overwritten.
void TFATIndirect::HeaderHook(TWCBFHeaderRecord& /*header*/) {}

// Sector 0 starts right after the header area: with 512-byte sectors, sector 3 lies at 3 * 512 +
// 512 = 2048. The widening comes before the product, which exceeds 32 bits in files over 4 GiB.
uint64_t TFATIndirect::SectorOffset(uint32_t sector) const {
  return static_cast<uint64_t>(sector) * sector_size_ + header_area_;
}

void TFATIndirect::WriteAt(uint64_t offset, const void* data, int64_t count) {
  file_.Seek(static_cast<int64_t>(offset), base::SeekOrigin::kBegin);
  const int64_t written = file_.Write(data, count);
  if (written != count) {
    throw StreamError("Compound file write cut short: " + std::to_string(written) + " of " +
                      std::to_string(count) + " bytes taken at offset " + std::to_string(offset));
  }
}

// Unlike WriteAt, this reports a short read through its result, and each caller decides whether
// that is an error or the end of the data.
int64_t TFATIndirect::ReadAt(uint64_t offset, void* data, int64_t count) {
  file_.Seek(static_cast<int64_t>(offset), base::SeekOrigin::kBegin);
  return file_.Read(data, count);
}

// Upper bound on the links of a sound chain, used to detect loops. A file of 2048 bytes with
// 512-byte sectors holds three sectors after its header, giving 5; the margin tolerates links to
// sectors the file does not hold yet.
int64_t TFATIndirect::ChainLimit() {
  const int64_t length = file_.Size();
  return std::max<int64_t>(0, (length - header_area_) / sector_size_) + 2;
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

bool TFATIndirect::OpenContainer(bool create_new) {
  if (create_new) {
    header_ = TWCBFHeaderRecord();
    header_.signature = kSignature;
    header_.minor_version = 0x003E;
    header_.major_version = 3;
    header_.byte_order = 0xFFFE;
    header_.sector_shift = kSectorShift;
    header_.mini_sector_shift = kMiniSectorShift;
    header_.num_fat_sectors = 0;
    header_.first_directory_sector = kEndOfChain;
    header_.mini_stream_cutoff = kMiniStreamCutoff;
    header_.first_mini_fat_sector = kEndOfChain;
    header_.num_mini_fat_sectors = 0;
    header_.first_difat_sector = kEndOfChain;
    header_.num_difat_sectors = 0;
    HeaderHook(header_);
    header_.difat.fill(kFreeSect);
    uint8_t bytes[kHeaderSize];
    header_.Serialize(bytes);
    WriteAt(0, bytes, kHeaderSize);
  } else {
    if (file_.Size() < kHeaderSize) return false;
    uint8_t bytes[kHeaderSize] = {};
    if (ReadAt(0, bytes, kHeaderSize) != kHeaderSize) return false;
    header_ = TWCBFHeaderRecord::Parse(bytes);
  }
  // From here on a new header takes the same checks as one read from a file. A foreign signature
  // or geometry returns false, whereas an unsupported version throws.
  if (header_.signature != kSignature) return false;
  if (header_.major_version != 3 && header_.major_version != 4) {
    throw GeneralError("OLE file version " + std::to_string(header_.major_version) +
                       " not supported.");
  }
  // Only the two geometries of the format are accepted; anything else is not a container we can
  // walk safely.
  if ((header_.sector_shift != 9 && header_.sector_shift != 12) ||
      header_.mini_sector_shift != kMiniSectorShift) {
    return false;
  }
  sector_size_ = 1u << header_.sector_shift;
  // With 4096-byte sectors the header still fills just 512 bytes, but sector 0 starts at 4096.
  header_area_ = std::max<uint32_t>(sector_size_, kHeaderSize);
  entries_per_fat_sector_ = sector_size_ / 4;
  cached_fat_sector_ = kFreeSect;
  cache_dirty_ = false;
  fat_cache_.assign(entries_per_fat_sector_, kFreeSect);
  sector_buffer_.assign(sector_size_, 0);
  fat_bytes_.assign(sector_size_, 0);
  // Needs the geometry and sector size set above. For a new container the header names no DIFAT
  // sector, so nothing is read.
  LoadDIFAT();
  header_covered_sectors_ = kHeaderDifatEntries * entries_per_fat_sector_;

  if (create_new) {
    TWCBFStructuredStorageDirectoryEntry root;
    root.SetName(u"Root Entry");
    root.object_type = kTypeRoot;
    root.colour = kColourBlack;
    root.left_sibling = kNoStream;
    root.right_sibling = kNoStream;
    root.child = kNoStream;
    root.starting_sector = kEndOfChain;
    root.size_low = 0;
    directory_ = TWCBFStreamDescriptor();
    directory_.start_sector = header_.first_directory_sector;
    // An unknown current sector makes the first write search for its place; it finds an empty
    // chain and allocates the directory's first sector.
    directory_.current_sector = kFreeSect;
    directory_.mode = kOpenReadWrite;
    // The root, then unused entries to the end of the directory's sector: a reader that walks
    // the whole sector finds no entry it could take for a stream.
    uint8_t entry[kDirectoryEntrySize];
    root.Serialize(entry);
    WriteAllStreamData(directory_, entry, kDirectoryEntrySize);
    TWCBFStructuredStorageDirectoryEntry().Serialize(entry);
    for (uint32_t i = 1; i < sector_size_ / kDirectoryEntrySize; ++i) {
      WriteAllStreamData(directory_, entry, kDirectoryEntrySize);
    }
    // The last write ended on the sector boundary and chained a sector after it; the directory
    // holds one sector, so that one goes now, before the chain's length is taken below.
    CutSurplusSector(directory_.start_sector, directory_.size);
    header_.first_directory_sector = directory_.start_sector;
  }

  auto chain_descriptor = [this](TWCBFStreamDescriptor& d, uint32_t start) {
    d = TWCBFStreamDescriptor();
    d.start_sector = start;
    d.current_sector = start;
    // Neither the directory nor the MiniFAT has a byte size that is read here, so both count as
    // full to the end of their last sector.
    d.size = ChainLength(start) * sector_size_;
    d.mode = kOpenReadWrite;
  };
  chain_descriptor(directory_, header_.first_directory_sector);
  chain_descriptor(mini_fat_, header_.first_mini_fat_sector);

  // The root entry names the mini stream.
  uint8_t entry[kDirectoryEntrySize] = {};
  SeekStreamData(directory_, 0, 0);
  const int64_t got = ReadStreamData(directory_, entry, kDirectoryEntrySize);
  SeekStreamData(directory_, 0, 0);
  const auto root = TWCBFStructuredStorageDirectoryEntry::Parse(entry);
  mini_stream_ = TWCBFStreamDescriptor();
  // If the root entry cannot be read whole, the mini stream opens empty instead of following a
  // start sector taken from partial bytes.
  mini_stream_.start_sector = got == kDirectoryEntrySize ? root.starting_sector : kEndOfChain;
  mini_stream_.current_sector = mini_stream_.start_sector;
  mini_stream_.size = got == kDirectoryEntrySize ? root.size_low : 0;
  mini_stream_.mode = kOpenReadWrite;
  return true;
}

void TFATIndirect::CloseContainer() {
  // FAT changes may exist in the cache alone, before any write has set modified_, so both flags
  // are tested.
  if (modified_ || cache_dirty_) {
    // Every allocation is done: the surplus sectors can go before the FAT is written back.
    CutSurplusSector(directory_.start_sector, directory_.size);
    CutSurplusSector(mini_fat_.start_sector, mini_fat_.size);
    CutSurplusSector(mini_stream_.start_sector, mini_stream_.size);
  }
  // The order matters: flushing can set modified_, which decides whether SaveDIFAT and the header
  // step write at all, and SaveDIFAT discards the blocks that FAT lookups need.
  FlushFATCache();
  SaveDIFAT();
  if (modified_) {
    header_.first_directory_sector = directory_.start_sector;
    header_.first_mini_fat_sector = mini_fat_.start_sector;
    header_.num_mini_fat_sectors = static_cast<uint32_t>(mini_fat_.size / sector_size_);
    uint8_t bytes[kHeaderSize];
    header_.Serialize(bytes);
    WriteAt(0, bytes, kHeaderSize);
    const int64_t length = file_.Size();
    // Pads the file to a whole number of sectors. With 512-byte sectors a length of 1212 leaves
    // 700 bytes after the header, a remainder of 188, so 324 bytes are added.
    const int64_t r = (length - header_area_) % sector_size_;
    if (r != 0) {
      std::vector<uint8_t> fill(static_cast<size_t>(sector_size_ - r), 0xFF);
      WriteAt(static_cast<uint64_t>(length), fill.data(), static_cast<int64_t>(fill.size()));
    }
  }
  fat_cache_.clear();
  fat_cache_.shrink_to_fit();
  sector_buffer_.clear();
  sector_buffer_.shrink_to_fit();
  fat_bytes_.clear();
  fat_bytes_.shrink_to_fit();
}

// ---------------------------------------------------------------------------------------------
// DIFAT

uint32_t TFATIndirect::SlotsInBlock(uint32_t block) const {
  // Block 0 is the array in the header. Each later block is a DIFAT sector whose last entry links
  // to the next one, leaving 127 slots in a 512-byte sector.
  return block == 0 ? kHeaderDifatEntries : entries_per_fat_sector_ - 1;
}

uint32_t& TFATIndirect::DifatSlot(uint32_t block, uint32_t slot) {
  return block == 0 ? header_.difat[slot] : difat_[block - 1][slot];
}

// First sector number covered by the FAT sector in this slot; LocateSector is its inverse. With
// 128 entries per sector the header's 109 slots cover 13952 sectors, so block 2, slot 3 begins at
// 13952 + 127 * 128 + 3 * 128 = 30592. LocateSector(30592) leaves x = 16640, hence block 2, then
// 384, hence slot 3, offset 0.
uint32_t TFATIndirect::FirstSectorOfSlot(uint32_t block, uint32_t slot) const {
  const uint32_t e = entries_per_fat_sector_;
  if (block == 0) return slot * e;
  return header_covered_sectors_ + (block - 1) * (e - 1) * e + slot * e;
}

TFATIndirect::SectorLocation TFATIndirect::LocateSector(uint32_t sector) const {
  const uint32_t e = entries_per_fat_sector_;
  const uint32_t h = kHeaderDifatEntries * e;
  if (sector < h) return {0, sector / e, sector % e};
  uint32_t x = sector - h;
  const uint32_t block = x / ((e - 1) * e) + 1;
  x %= (e - 1) * e;
  return {block, x / e, x % e};
}

void TFATIndirect::LoadDIFAT() {
  difat_.clear();
  uint32_t next = header_.first_difat_sector;
  const int64_t limit = ChainLimit();
  while (!IsSpecial(next)) {
    // A DIFAT chain that links back to itself would otherwise load blocks without end.
    if (static_cast<int64_t>(difat_.size()) >= limit) ThrowDamaged();
    std::vector<uint32_t> block(entries_per_fat_sector_);
    std::vector<uint8_t> bytes(sector_size_);
    if (ReadAt(SectorOffset(next), bytes.data(), sector_size_) != sector_size_) {
      throw GeneralError("DIFAT sector " + std::to_string(next) +
                         " lies beyond the end of the file");
    }
    for (uint32_t i = 0; i < entries_per_fat_sector_; ++i) {
      block[i] = detail::GetU32(bytes.data() + 4 * i);
    }
    next = block[entries_per_fat_sector_ - 1];
    difat_.push_back(std::move(block));
  }
}

// The blocks do not record their own sector numbers, so the walk repeats the links from the header
// to learn where each belongs. Clearing them at the end leaves just the header's slots reachable,
// so no FAT lookup may rely on later blocks after this.
void TFATIndirect::SaveDIFAT() {
  uint32_t sector = header_.first_difat_sector;
  std::vector<uint8_t> bytes(sector_size_);
  for (size_t i = 0; i < difat_.size() && !IsSpecial(sector); ++i) {
    const std::vector<uint32_t>& block = difat_[i];
    const uint32_t next = block[entries_per_fat_sector_ - 1];
    if (modified_) {
      for (uint32_t k = 0; k < entries_per_fat_sector_; ++k) {
        detail::PutU32(bytes.data() + 4 * k, block[k]);
      }
      WriteAt(SectorOffset(sector), bytes.data(), sector_size_);
      modified_ = true;
    }
    sector = next;
  }
  difat_.clear();
}

// ---------------------------------------------------------------------------------------------
// FAT cache

void TFATIndirect::WriteFATCache() {
  uint8_t* p = fat_bytes_.data();
  for (uint32_t i = 0; i < entries_per_fat_sector_; ++i) detail::PutU32(p + 4 * i, fat_cache_[i]);
  // The dirty mark goes first: a failed write must not be retried from a destructor path.
  cache_dirty_ = false;
  modified_ = true;
  // The remembered copy is dropped before the write, so a failure cannot leave old entries that
  // LoadFATSector would take as current.
  ForgetWrittenFATSector(cached_fat_sector_);
  WriteAt(SectorOffset(cached_fat_sector_), p, sector_size_);
  // Only bytes the file has taken are remembered.
  std::swap(written_fat_[0], written_fat_[1]);
  // The swap moved the previous write to place 1 and the older one to place 0, which is
  // overwritten here. The last two FAT sectors written thus stay available without a read.
  written_fat_[0].sector = cached_fat_sector_;
  written_fat_[0].entries = fat_cache_;
}

void TFATIndirect::ForgetWrittenFATSector(uint32_t sector) {
  for (WrittenFATSector& w : written_fat_) {
    // kFreeSect marks an empty place and cannot match a lookup, because LoadFATSector rejects
    // special numbers before it searches.
    if (w.sector == sector) w.sector = kFreeSect;
  }
}

void TFATIndirect::LoadFATSector(uint32_t fat_sector) {
  if (fat_sector == cached_fat_sector_) return;
  if (IsSpecial(fat_sector)) ThrowDamaged();
  // The cache holds a single sector, so pending changes must be written before another one
  // replaces it.
  if (cache_dirty_) WriteFATCache();
  for (const WrittenFATSector& w : written_fat_) {
    if (w.sector == fat_sector) {
      fat_cache_ = w.entries;
      cached_fat_sector_ = fat_sector;
      cache_dirty_ = false;
      return;
    }
  }
  // The cache names no sector during the read, so after a failure the next lookup reads again
  // instead of relying on it.
  cached_fat_sector_ = kFreeSect;
  if (ReadAt(SectorOffset(fat_sector), fat_bytes_.data(), sector_size_) != sector_size_) {
    throw GeneralError("FAT sector " + std::to_string(fat_sector) +
                       " lies beyond the end of the file");
  }
  const uint8_t* p = fat_bytes_.data();
  for (uint32_t i = 0; i < entries_per_fat_sector_; ++i) fat_cache_[i] = detail::GetU32(p + 4 * i);
  cached_fat_sector_ = fat_sector;
  cache_dirty_ = false;
}

// Replaces the cached sector without reading the file, as a newly created FAT sector has no
// content there yet. `data` must hold at least one sector's worth of entries.
void TFATIndirect::PutFATSector(uint32_t fat_sector, const std::vector<uint32_t>& data) {
  if (fat_sector != cached_fat_sector_ && cache_dirty_) WriteFATCache();
  std::copy_n(data.begin(), entries_per_fat_sector_, fat_cache_.begin());
  cached_fat_sector_ = fat_sector;
  cache_dirty_ = true;
}

// The argument is ignored: the mark applies to whichever FAT sector is cached, so callers must
// have loaded theirs first.
void TFATIndirect::MarkFATSectorDirty(uint32_t /*fat_sector*/) { cache_dirty_ = true; }

void TFATIndirect::FlushFATCache() {
  if (cache_dirty_) WriteFATCache();
}

void TFATIndirect::NewFATSector(uint32_t fat_sector) {
  ++header_.num_fat_sectors;
  full_fat_sectors_.erase(fat_sector);
  PutFATSector(fat_sector, std::vector<uint32_t>(entries_per_fat_sector_, kFreeSect));
}

int64_t TFATIndirect::FindFreeEntry(const std::vector<uint32_t>& cache, int64_t from) {
  for (int64_t i = std::max<int64_t>(from, 0); i < static_cast<int64_t>(cache.size()); ++i) {
    if (cache[static_cast<size_t>(i)] == kFreeSect) return i;
  }
  return -1;
}

uint32_t TFATIndirect::GetNextSector(uint32_t sector) {
  const SectorLocation loc = LocateSector(sector);
  if (loc.block >= difat_blocks()) {
    throw GeneralError("Damaged DIFAT: no DIFAT sector covers the FAT entry of sector " +
                       std::to_string(sector));
  }
  // A slot with no FAT sector holds a special value, so LoadFATSector throws instead of returning
  // a link for a sector the FAT does not cover.
  LoadFATSector(DifatSlot(loc.block, loc.slot));
  return fat_cache_[loc.offset];
}

void TFATIndirect::SetNextSector(uint32_t sector, uint32_t value) {
  const SectorLocation loc = LocateSector(sector);
  if (loc.block >= difat_blocks()) {
    throw GeneralError("Damaged DIFAT: no DIFAT sector covers the FAT entry of sector " +
                       std::to_string(sector));
  }
  const uint32_t fat_sector = DifatSlot(loc.block, loc.slot);
  LoadFATSector(fat_sector);
  fat_cache_[loc.offset] = value;
  // A freed entry gives the allocator room again, so the FAT sector must leave the set of those it
  // skips.
  if (value == kFreeSect) full_fat_sectors_.erase(fat_sector);
  MarkFATSectorDirty(fat_sector);
}

// ---------------------------------------------------------------------------------------------
// Allocation

void TFATIndirect::CreateFATSectorForSlot(uint32_t block, uint32_t slot) {
  // A new FAT sector occupies the first sector of the range it covers, so its own mark is its
  // entry 0. The slot has to be filled before SetNextSector, which finds the FAT sector through
  // it.
  const uint32_t fat_sector = FirstSectorOfSlot(block, slot);
  NewFATSector(fat_sector);
  DifatSlot(block, slot) = fat_sector;
  SetNextSector(fat_sector, kFatSect);
}

// Takes one sector from the range of a slot, creating its FAT sector if needed. `preferred` is an
// offset within that range, or -1 for none, and kFreeSect as the result means the range is full.
// `value` becomes the new sector's entry, and `previous`, unless kFreeSect, is linked to it.
uint32_t TFATIndirect::TakeFromSlot(uint32_t block, uint32_t slot, int64_t preferred,
                                    uint32_t previous, uint32_t value) {
  if (DifatSlot(block, slot) == kFreeSect) CreateFATSectorForSlot(block, slot);
  const uint32_t fat_sector = DifatSlot(block, slot);
  if (full_fat_sectors_.count(fat_sector) != 0) return kFreeSect;
  LoadFATSector(fat_sector);
  int64_t index = -1;
  if (preferred >= 0 && fat_cache_[static_cast<size_t>(preferred)] == kFreeSect) {
    index = preferred;
  } else {
    index = FindFreeEntry(fat_cache_, 0);
  }
  if (index < 0) {
    // Remembering full FAT sectors spares later searches from loading and scanning them again.
    full_fat_sectors_.insert(fat_sector);
    return kFreeSect;
  }
  fat_cache_[static_cast<size_t>(index)] = value;
  if (value == kFreeSect) full_fat_sectors_.erase(fat_sector);
  MarkFATSectorDirty(fat_sector);
  const uint32_t sector = FirstSectorOfSlot(block, slot) + static_cast<uint32_t>(index);
  // Linking comes last because `previous` may belong to another FAT sector, and loading that one
  // replaces the cache; the new entry is already marked for writing by then.
  if (previous != kFreeSect) SetNextSector(previous, sector);
  return sector;
}

// A hint of 0 means no preference. With 128 entries per FAT sector, hint 130 tries sector 131,
// which is slot 1, offset 3. Failing that, any free sector in slot 1 will do, then the lowest in
// the file, and finally a new DIFAT sector. kFreeSect comes back when the sector numbers run out.
uint32_t TFATIndirect::AllocateSector(uint32_t hint, uint32_t previous, uint32_t value) {
  // Near search: the sector right after the hint, else the lowest free one its FAT sector covers.
  if (hint > 0 && hint + 1 <= kMaxRegularSector) {
    const SectorLocation loc = LocateSector(hint + 1);
    if (loc.block < difat_blocks()) {
      const uint32_t sector = TakeFromSlot(loc.block, loc.slot, loc.offset, previous, value);
      if (sector != kFreeSect) return sector;
      const uint32_t any = AllocateSector(0, previous, value);
      if (any != kFreeSect) return any;
    }
  }
  // Full search, lowest FAT sector first.
  for (uint32_t block = 0; block < difat_blocks(); ++block) {
    for (uint32_t slot = 0; slot < SlotsInBlock(block); ++slot) {
      if (FirstSectorOfSlot(block, slot) > kMaxRegularSector) return kFreeSect;
      const uint32_t sector = TakeFromSlot(block, slot, -1, previous, value);
      if (sector != kFreeSect) return sector;
    }
  }
  return AddDIFATSector(previous, value);
}

uint32_t TFATIndirect::AddDIFATSector(uint32_t previous, uint32_t value) {
  const auto block = static_cast<uint32_t>(difat_blocks());
  const uint32_t e = entries_per_fat_sector_;
  // The first two sectors of the newly covered range become the DIFAT sector and its first FAT
  // sector. With 512-byte sectors the first such pair is 13952 and 13953, and the caller's sector
  // is then 13954. The sum is 64-bit so that the limit test below sees the true value.
  const uint64_t first = header_covered_sectors_ + static_cast<uint64_t>(block - 1) * (e - 1) * e;
  if (first + 2 > kMaxRegularSector) return kFreeSect;
  const auto difat_sector = static_cast<uint32_t>(first);
  std::vector<uint32_t> entries(e, kFreeSect);
  entries[e - 1] = kEndOfChain;
  if (block == 1) {
    header_.first_difat_sector = difat_sector;
  } else {
    difat_[block - 2][e - 1] = difat_sector;
  }
  difat_.push_back(std::move(entries));
  modified_ = true;
  ++header_.num_difat_sectors;
  NewFATSector(difat_sector + 1);
  // Must precede the two SetNextSector calls: both entries lie in the new FAT sector, which can be
  // found only through this slot.
  difat_[block - 1][0] = difat_sector + 1;
  SetNextSector(difat_sector, kDifSect);
  SetNextSector(difat_sector + 1, kFatSect);
  return AllocateSector(difat_sector + 1, previous, value);
}

int64_t TFATIndirect::ChainLength(uint32_t start) {
  int64_t count = 0;
  int64_t limit = -1;
  for (uint32_t s = start; !IsSpecial(s); s = GetNextSector(s)) {
    ++count;
    // The limit is taken once, at the first link, and compared again every 4096 links, which keeps
    // the check cheap and still ends a loop. An empty chain returns 0 without asking for the file
    // size.
    if ((count & 0xFFF) == 0 || limit < 0) {
      if (limit < 0) limit = ChainLimit();
      if (count > limit) ThrowDamaged();
    }
  }
  return count;
}

void TFATIndirect::FreeChain(uint32_t start, uint32_t value) {
  // Sectors freed here can be reused, so a note kept under this start could later be matched to a
  // different chain.
  std::erase_if(boundary_links_, [start](const BoundaryLink& b) { return b.start == start; });
  // Freed entries end any loop: a second visit finds `value` (FREESECT) and stops.
  uint32_t s = start;
  while (!IsSpecial(s)) {
    const uint32_t next = GetNextSector(s);
    SetNextSector(s, value);
    s = next;
  }
}

// Frees whatever a chain holds beyond its data, typically the sector chained by a write that ended
// on a boundary. With 512-byte sectors, 1024 bytes need 2 sectors, so a third goes. An empty
// stream is left as it is.
void TFATIndirect::CutSurplusSector(uint32_t start, int64_t size) {
  if (IsSpecial(start) || size <= 0) return;
  const int64_t needed = (size + sector_size_ - 1) / sector_size_;
  // A write that ended on a boundary noted the sector it chained; when that sector is the first
  // past the data and still ends the chain, no walk is needed.
  for (auto it = boundary_links_.begin(); it != boundary_links_.end(); ++it) {
    if (it->start != start) continue;
    const BoundaryLink link = *it;
    boundary_links_.erase(it);
    // The note is a shortcut and may be out of date, so both links are compared with the FAT
    // before anything is cut; otherwise the walk below decides.
    if (link.next_index == needed && GetNextSector(link.last) == link.next &&
        GetNextSector(link.next) == kEndOfChain) {
      SetNextSector(link.last, kEndOfChain);
      SetNextSector(link.next, kFreeSect);
      return;
    }
    break;
  }
  uint32_t last = start;
  for (int64_t i = 1; i < needed; ++i) {
    last = GetNextSector(last);
    // The chain ends before its size says it should, so there is nothing to cut.
    if (IsSpecial(last)) return;
  }
  const uint32_t surplus = GetNextSector(last);
  if (IsSpecial(surplus)) return;
  SetNextSector(last, kEndOfChain);
  FreeChain(surplus, kFreeSect);
}

// ---------------------------------------------------------------------------------------------
// Chain streams

bool TFATIndirect::IsInternal(const TWCBFStreamDescriptor& descriptor) const {
  return &descriptor == &directory_ || &descriptor == &mini_fat_ || &descriptor == &mini_stream_;
}

bool TFATIndirect::IsMiniSize(int64_t size) const { return size < header_.mini_stream_cutoff; }

void TFATIndirect::OpenDescriptor(uint32_t start, uint16_t mode, TWCBFStreamDescriptor& descriptor,
                                  int64_t size) {
  descriptor.start_sector = start;
  descriptor.current_sector = start;
  descriptor.size = size;
  descriptor.position = 0;
  descriptor.dirty = false;
  descriptor.mode = mode;
  descriptor.memory.reset();
  // Below the cutoff, `start` is a mini sector number, not a sector number, so the content is
  // loaded into memory and later calls work on that copy. Larger streams read nothing yet.
  if (IsMiniSize(size)) {
    descriptor.memory = std::make_unique<base::MemoryStream>();
    LoadMiniStream(descriptor, *descriptor.memory);
    if (descriptor.memory->Size() != size) {
      // The chain does not yield the stored size: the stream opens empty.
      descriptor.start_sector = kEndOfChain;
      descriptor.current_sector = kEndOfChain;
      descriptor.size = 0;
      descriptor.memory->Clear();
    }
  }
}

void TFATIndirect::CloseDescriptor(TWCBFStreamDescriptor& descriptor) {
  if (!descriptor.memory) return;
  // Regular streams have written their bytes through already; a small one exists just in memory
  // until this point, so skipping the call loses its changes.
  if (descriptor.dirty) SaveMiniStream(descriptor, *descriptor.memory);
  descriptor.memory.reset();
}

void TFATIndirect::WriteAllStreamData(TWCBFStreamDescriptor& descriptor, const void* buffer,
                                      int64_t count) {
  const int64_t written = WriteStreamData(descriptor, buffer, count);
  if (written != count) {
    throw StreamError("Compound file write cut short: " + std::to_string(written) + " of " +
                      std::to_string(count) + " bytes taken");
  }
}

// Finds the sector of the current position by walking from the start, and extends the chain when
// it is too short, so it belongs to writing alone. With 512-byte sectors, position 1300 gives p =
// 788, then 276, then -236: two links, to the third sector.
void TFATIndirect::SeekCurrentSector(TWCBFStreamDescriptor& d) {
  int64_t p = d.position - sector_size_;
  uint32_t s = d.start_sector;
  while (p >= 0 && !IsSpecial(s)) {
    const uint32_t prev = s;
    s = GetNextSector(prev);
    if (s == kEndOfChain) {
      s = AllocateSector(prev, prev, kEndOfChain);
      if (s == kFreeSect) {
        d.current_sector = kFreeSect;
        return;
      }
    }
    p -= sector_size_;
  }
  d.current_sector = (IsSpecial(s) && p > sector_size_) ? kFreeSect : s;
}

int64_t TFATIndirect::WriteStreamData(TWCBFStreamDescriptor& d, const void* buffer, int64_t count) {
  if (count < 1) return 0;
  if (d.mode == kOpenReadOnly) throw StreamError("Stream can not be written, open for read only");
  d.dirty = true;
  if (d.memory) {
    // With a cutoff of 4096, a stream of 4000 bytes taking 100 more reaches 4100 and moves to
    // regular sectors; the same call then continues with the sector loop below.
    if (d.size + count >= header_.mini_stream_cutoff) {
      ConvertToRegular(d);
    } else {
      d.memory->Seek(d.position, base::SeekOrigin::kBegin);
      const int64_t written = d.memory->Write(buffer, count);
      d.position = d.memory->Position();
      d.size = d.memory->Size();
      return written;
    }
  }
  if (d.current_sector == kFreeSect) SeekCurrentSector(d);
  const auto* data = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const int64_t in_sector = d.position % sector_size_;
    if (IsSpecial(d.current_sector)) {
      if (d.current_sector != kEndOfChain) ThrowDamaged();
      // The stream has no sector yet.
      const uint32_t s = AllocateSector(0, kFreeSect, kEndOfChain);
      if (s == kFreeSect) return done;
      d.current_sector = s;
      d.start_sector = s;
    }
    // One file write covers the run of consecutive sectors that the chain continues into without
    // touching another FAT sector; the file receives the same bytes in the same order as it would
    // sector by sector, in fewer calls.
    const uint32_t first = d.current_sector;
    uint32_t last = first;
    int64_t run = std::min<int64_t>(sector_size_ - in_sector, count - done);
    // The run grows only from a sector boundary. With 512-byte sectors, 1100 bytes at position 500
    // give 12 + 512 + 512 + 64, one write over four sectors if the chain is consecutive.
    while (done + run < count && (d.position + run) % sector_size_ == 0) {
      const uint32_t next = ContinueRun(last);
      if (next == kFreeSect) break;
      last = next;
      run += std::min<int64_t>(sector_size_, count - done - run);
    }
    // These sectors now receive stream data, so a remembered FAT copy of any of them no longer
    // matches the file.
    for (WrittenFATSector& w : written_fat_) {
      if (w.sector >= first && w.sector <= last) w.sector = kFreeSect;
    }
    file_.Seek(static_cast<int64_t>(SectorOffset(first) + in_sector), base::SeekOrigin::kBegin);
    const int64_t written = file_.Write(data + done, run);
    if (written < run) {
      // The position moves just past the bytes taken, and the current sector becomes unknown so
      // that the next call finds it again from the position.
      const int64_t taken = std::max<int64_t>(written, 0);
      d.position += taken;
      d.size = std::max(d.size, d.position);
      d.current_sector = kFreeSect;
      return done + taken;
    }
    d.position += run;
    if (d.position > d.size) d.size = d.position;
    done += run;
    d.current_sector = last;
    if (d.position % sector_size_ == 0) {
      // Even after the last byte: the chain always names a sector after the last full one.
      const uint32_t next = GetNextSector(d.current_sector);
      if (next != kEndOfChain) {
        d.current_sector = next;
      } else {
        const uint32_t s = AllocateSector(d.current_sector, d.current_sector, kEndOfChain);
        if (s == kFreeSect) {
          d.current_sector = kFreeSect;
          return done;
        }
        // After 1024 bytes in 512-byte sectors the noted index is 2, the same number
        // CutSurplusSector computes as needed, which is how it recognises this sector as surplus.
        NoteBoundaryLink(d.start_sector, d.current_sector, s, d.position / sector_size_);
        d.current_sector = s;
      }
    }
  }
  return count;
}

uint32_t TFATIndirect::ContinueRun(uint32_t last) {
  if (last + 1 > kMaxRegularSector) return kFreeSect;
  const SectorLocation here = LocateSector(last);
  const SectorLocation there = LocateSector(last + 1);
  // Both entries must lie in the cached FAT sector, so extending the run causes no file access and
  // no cache change. kFreeSect just ends the run; WriteStreamData then follows or extends the
  // chain in the ordinary way.
  if (here.block != there.block || here.slot != there.slot || here.block >= difat_blocks() ||
      DifatSlot(here.block, here.slot) != cached_fat_sector_) {
    return kFreeSect;
  }
  const uint32_t link = fat_cache_[here.offset];
  if (link == last + 1) return link;  // an existing chain that goes on in the next sector
  // What AllocateSector(last, last, ENDOFCHAIN) does when the next sector is free in the cached
  // FAT sector.
  if (link != kEndOfChain || fat_cache_[there.offset] != kFreeSect) return kFreeSect;
  fat_cache_[there.offset] = kEndOfChain;
  fat_cache_[here.offset] = last + 1;
  cache_dirty_ = true;
  return last + 1;
}

// Keeps one note per chain, identified by its start sector; a later boundary replaces the earlier
// one, which is surplus no more.
void TFATIndirect::NoteBoundaryLink(uint32_t start, uint32_t last, uint32_t next,
                                    int64_t next_index) {
  for (BoundaryLink& b : boundary_links_) {
    if (b.start == start) {
      b = {start, last, next, next_index};
      return;
    }
  }
  boundary_links_.push_back({start, last, next, next_index});
}

int64_t TFATIndirect::ReadStreamData(TWCBFStreamDescriptor& d, void* buffer, int64_t count) {
  if (count < 1) return 0;
  // The container's own chains are exempt, since saving a small stream also has to read the
  // MiniFAT.
  if (d.mode == kOpenWriteOnly && !IsInternal(d)) {
    throw StreamError("Stream can not be read, open for write only");
  }
  if (d.position >= d.size) return 0;
  if (d.memory && d.size < header_.mini_stream_cutoff) {
    d.memory->Seek(d.position, base::SeekOrigin::kBegin);
    const int64_t got = d.memory->Read(buffer, count);
    d.position = d.memory->Position();
    return got;
  }
  if (d.current_sector == kFreeSect) {
    uint32_t s = d.start_sector;
    // Same walk as SeekCurrentSector but without allocation: a read must not lengthen the chain,
    // so a missing sector gives 0 bytes.
    for (int64_t links = d.position / sector_size_; links > 0 && !IsSpecial(s); --links) {
      s = GetNextSector(s);
    }
    if (IsSpecial(s)) return 0;
    d.current_sector = s;
  }
  count = std::min(count, d.size - d.position);
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const int64_t in_sector = d.position % sector_size_;
    const int64_t chunk = std::min<int64_t>(sector_size_ - in_sector, count - done);
    if (IsSpecial(d.current_sector)) {
      if (d.current_sector != kEndOfChain) ThrowDamaged();
      return done;  // the chain is shorter than the size
    }
    const int64_t got = ReadAt(SectorOffset(d.current_sector) + in_sector, out + done, chunk);
    if (got < chunk) {
      const int64_t taken = std::max<int64_t>(got, 0);
      d.position += taken;
      d.current_sector = kFreeSect;
      return done + taken;
    }
    d.position += chunk;
    done += chunk;
    if (d.position % sector_size_ == 0) {
      const uint32_t next = GetNextSector(d.current_sector);
      if (next == kEndOfChain) {
        // No sector follows, so the place is left unknown; a later write searches from the start
        // and extends the chain there.
        d.current_sector = kFreeSect;
        return done;
      }
      d.current_sector = next;
    }
  }
  return count;
}

// Origins 0, 1 and 2 count from the start, the current position and the end. Only the position
// changes here; the sector is looked up at the next read or write. A position past the end is
// allowed: reads there return 0, and a write extends the chain to it.
int64_t TFATIndirect::SeekStreamData(TWCBFStreamDescriptor& d, int origin, int64_t offset) {
  d.current_sector = kFreeSect;
  switch (origin) {
    case 0:
      d.position = offset;
      break;
    case 1:
      if (d.position + offset < 0) {
        throw StreamError("Trying to move to before beginning of stream.");
      }
      d.position += offset;
      break;
    case 2:
      if (d.size + offset < 0) throw StreamError("Trying to move to before beginning of stream.");
      d.position = d.size + offset;
      break;
    default:
      throw GeneralError("Invalid Seek mode");
  }
  return d.position;
}

void TFATIndirect::ConvertToRegular(TWCBFStreamDescriptor& d) {
  // Taking the buffer out of the descriptor sends the write below down the sector path; with
  // `memory` still set, WriteStreamData would come back here. The local pointer keeps the bytes
  // alive until they are written.
  std::unique_ptr<base::MemoryStream> memory = std::move(d.memory);
  // The start sector still numbers a mini sector, so that chain must be freed before the field is
  // reset for regular sectors.
  if (!IsSpecial(d.start_sector)) FreeMiniChain(d.start_sector, kFreeSect);
  d.start_sector = kEndOfChain;
  d.current_sector = kEndOfChain;
  d.size = 0;
  d.position = 0;
  WriteAllStreamData(d, memory->Data(), memory->Size());
}

// ---------------------------------------------------------------------------------------------
// Mini streams

std::vector<uint32_t> TFATIndirect::ReadMiniFAT() {
  // The size covers whole sectors, so unused entries come along as well. If the chain yields fewer
  // bytes, the vector is shorter and callers have to check indexes against it.
  const int64_t bytes = mini_fat_.size;
  std::vector<uint8_t> raw(static_cast<size_t>(bytes));
  SeekStreamData(mini_fat_, 0, 0);
  const int64_t got = ReadStreamData(mini_fat_, raw.data(), bytes);
  std::vector<uint32_t> entries(static_cast<size_t>(got / 4));
  for (size_t i = 0; i < entries.size(); ++i) entries[i] = detail::GetU32(raw.data() + 4 * i);
  return entries;
}

void TFATIndirect::WriteMiniFAT(const std::vector<uint32_t>& entries) {
  std::vector<uint8_t> raw(entries.size() * 4);
  for (size_t i = 0; i < entries.size(); ++i) detail::PutU32(raw.data() + 4 * i, entries[i]);
  SeekStreamData(mini_fat_, 0, 0);
  WriteAllStreamData(mini_fat_, raw.data(), static_cast<int64_t>(raw.size()));
}

void TFATIndirect::LoadMiniStream(TWCBFStreamDescriptor& d, base::MemoryStream& memory) {
  if (d.size == 0) return;
  memory.Clear();
  const uint32_t mini_size = 1u << header_.mini_sector_shift;
  int64_t remaining = d.size;
  uint32_t m = d.start_sector;
  while (!IsSpecial(m) && remaining > 0) {
    const int64_t want = std::min<int64_t>(remaining, mini_size);
    // Mini sector m holds its bytes at m * 64 in the mini stream and its link at m * 4 in the
    // MiniFAT: for m = 5, offsets 320 and 20.
    SeekStreamData(mini_stream_, 0, static_cast<int64_t>(m) * mini_size);
    const int64_t got = ReadStreamData(mini_stream_, sector_buffer_.data(), want);
    memory.Write(sector_buffer_.data(), got);
    uint8_t next[4] = {};
    SeekStreamData(mini_fat_, 0, static_cast<int64_t>(m) * 4);
    const int64_t next_got = ReadStreamData(mini_fat_, next, 4);
    m = next_got == 4 ? detail::GetU32(next) : kEndOfChain;
    // Subtracting what was read also ends a looped chain, since the walk stops once the stored
    // size is reached.
    remaining -= got;
    if (got < want) break;
  }
  // The length reflects the bytes actually found, which lets OpenDescriptor detect a chain that
  // falls short of the stored size.
  memory.SetSize(d.size - remaining);
  memory.SetPosition(0);
}

std::vector<uint32_t> TFATIndirect::AllocateMiniSectors(uint32_t count) {
  std::vector<uint32_t> entries = ReadMiniFAT();
  std::vector<uint32_t> taken;
  taken.reserve(count);
  for (size_t i = 0; taken.size() < count; ++i) {
    // When no free entry is left the table grows by a batch of free ones, so the search succeeds;
    // WriteMiniFAT then extends the MiniFAT's own chain.
    if (i == entries.size()) entries.resize(entries.size() + kFatEntriesPerSector, kFreeSect);
    if (entries[i] == kFreeSect) taken.push_back(static_cast<uint32_t>(i));
  }
  for (size_t k = 0; k < taken.size(); ++k) {
    // Links the chosen entries in ascending order: for 3, 7 and 8, entry 3 holds 7, entry 7 holds
    // 8, and entry 8 ends the chain.
    entries[taken[k]] = k + 1 < taken.size() ? taken[k + 1] : kEndOfChain;
  }
  WriteMiniFAT(entries);
  return taken;
}

void TFATIndirect::FreeMiniChain(uint32_t start, uint32_t value) {
  std::vector<uint32_t> entries = ReadMiniFAT();
  uint32_t m = start;
  while (!IsSpecial(m)) {
    // Thrown before anything is written back, so a damaged chain leaves the stored MiniFAT
    // unchanged. A loop ends by itself when `value` is a special marker, as the second visit finds
    // it.
    if (m >= entries.size()) throw GeneralError("MiniFAT internal structure damaged");
    const uint32_t next = entries[m];
    entries[m] = value;
    m = next;
  }
  WriteMiniFAT(entries);
}

void TFATIndirect::SaveMiniStream(TWCBFStreamDescriptor& d, base::MemoryStream& memory) {
  const int64_t size = memory.Size();
  // An empty stream takes no mini sectors, which also guarantees that `taken` has a first element
  // below.
  if (size == 0) return;
  const uint32_t mini_size = 1u << header_.mini_sector_shift;
  // Rounds up to whole mini sectors: 130 bytes need three of 64.
  const auto n = static_cast<uint32_t>((size + mini_size - 1) / mini_size);
  const int64_t kept_position = memory.Position();
  memory.SetPosition(0);
  const std::vector<uint32_t> taken = AllocateMiniSectors(n);
  for (uint32_t m : taken) {
    // Bytes past the end of the stream in its last mini sector are zero.
    std::fill_n(sector_buffer_.begin(), mini_size, 0);
    memory.Read(sector_buffer_.data(), mini_size);
    // A mini sector beyond the current end is reached the same way, as the write extends the mini
    // stream's chain and size.
    SeekStreamData(mini_stream_, 0, static_cast<int64_t>(m) * mini_size);
    WriteAllStreamData(mini_stream_, sector_buffer_.data(), mini_size);
  }
  // The stream now begins at newly taken mini sectors, so the caller has to carry this start into
  // its directory entry.
  d.start_sector = taken.front();
  d.current_sector = kFreeSect;
  memory.SetPosition(kept_position);
}

}  // namespace quarrymint::compound
