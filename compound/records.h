#ifndef QUARRYMINT_COMPOUND_RECORDS_H_
#define QUARRYMINT_COMPOUND_RECORDS_H_

#include <array>
#include <cstdint>
#include <string>

namespace quarrymint::compound {

// Sizes of a version 3 compound file.
inline constexpr uint32_t kSectorShift = 9;
inline constexpr uint32_t kMiniSectorShift = 6;
inline constexpr uint32_t kSectorSize = 1u << kSectorShift;          // 512
inline constexpr uint32_t kMiniSectorSize = 1u << kMiniSectorShift;  // 64
inline constexpr uint32_t kMiniStreamCutoff = 4096;
inline constexpr uint32_t kFatEntriesPerSector = kSectorSize / 4;  // 128
inline constexpr uint32_t kHeaderDifatEntries = 109;
inline constexpr uint32_t kHeaderSize = 512;
inline constexpr uint32_t kDirectoryEntrySize = 128;

// Special sector numbers. Any value from kMaxRegularSector + 1 on is never a real sector, and
// every chain walk stops at one.
inline constexpr uint32_t kMaxRegularSector = 0xFFFFFFEF;
inline constexpr uint32_t kFirstSpecialSector = 0xFFFFFFF0;
inline constexpr uint32_t kDifSect = 0xFFFFFFFC;
inline constexpr uint32_t kFatSect = 0xFFFFFFFD;
inline constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr uint32_t kFreeSect = 0xFFFFFFFF;
// "No sibling" / "no child" in a directory entry.
inline constexpr uint32_t kNoStream = 0xFFFFFFFF;

inline constexpr std::array<uint8_t, 8> kSignature = {0xD0, 0xCF, 0x11, 0xE0,
                                                      0xA1, 0xB1, 0x1A, 0xE1};

// Object types of a directory entry.
inline constexpr uint8_t kTypeUnallocated = 0;
inline constexpr uint8_t kTypeStorage = 1;
inline constexpr uint8_t kTypeStream = 2;
inline constexpr uint8_t kTypeRoot = 5;
inline constexpr uint8_t kColourBlack = 1;

// The 512-byte file header at offset 0:
//   0x00  8  signature            0x2C  4  number of FAT sectors
//   0x08 16  class identifier     0x30  4  first directory sector
//   0x18  2  minor version        0x34  4  transaction signature
//   0x1A  2  major version        0x38  4  mini stream cutoff
//   0x1C  2  byte order mark      0x3C  4  first mini FAT sector
//   0x1E  2  sector shift         0x40  4  number of mini FAT sectors
//   0x20  2  mini sector shift    0x44  4  first DIFAT sector
//   0x22  6  reserved             0x48  4  number of DIFAT sectors
//   0x28  4  number of dir. sect. 0x4C 436 DIFAT: 109 FAT sector numbers
struct TWCBFHeaderRecord {
  std::array<uint8_t, 8> signature{};
  std::array<uint8_t, 16> class_id{};
  uint16_t minor_version = 0;
  uint16_t major_version = 0;
  uint16_t byte_order = 0;
  uint16_t sector_shift = 0;
  uint16_t mini_sector_shift = 0;
  std::array<uint8_t, 6> reserved{};
  uint32_t num_directory_sectors = 0;
  uint32_t num_fat_sectors = 0;
  uint32_t first_directory_sector = 0;
  uint32_t transaction_signature = 0;
  uint32_t mini_stream_cutoff = 0;
  uint32_t first_mini_fat_sector = 0;
  uint32_t num_mini_fat_sectors = 0;
  uint32_t first_difat_sector = 0;
  uint32_t num_difat_sectors = 0;
  std::array<uint32_t, kHeaderDifatEntries> difat{};

  void Serialize(uint8_t* out) const;  // writes kHeaderSize bytes
  static TWCBFHeaderRecord Parse(const uint8_t* in);
};

// One 128-byte directory entry:
//   0x00 64  name, UTF-16LE, zero-filled    0x50 16  class identifier
//   0x40  2  name length in bytes with NUL  0x60  4  state bits
//   0x42  1  object type                    0x64  8  creation time
//   0x43  1  colour                         0x6C  8  modification time
//   0x44  4  left sibling                   0x74  4  starting sector
//   0x48  4  right sibling                  0x78  4  size, low 32 bits
//   0x4C  4  child                          0x7C  4  size, high 32 bits
// A default-constructed entry is an unused one as the format defines it: every byte zero but the
// two siblings and the child (bytes 0x44 to 0x4F), which hold kNoStream.
struct TWCBFStructuredStorageDirectoryEntry {
  std::array<char16_t, 32> name{};
  uint16_t name_length = 0;
  uint8_t object_type = kTypeUnallocated;
  uint8_t colour = 0;
  uint32_t left_sibling = kNoStream;
  uint32_t right_sibling = kNoStream;
  uint32_t child = kNoStream;
  std::array<uint8_t, 16> class_id{};
  uint32_t state_bits = 0;
  uint64_t creation_time = 0;
  uint64_t modification_time = 0;
  uint32_t starting_sector = 0;
  uint32_t size_low = 0;
  uint32_t size_high = 0;

  // The stored name up to its first zero code unit.
  std::u16string Name() const;
  // Stores at most 32 code units of `name`, zero-fills the rest and sets the name length to
  // (code units + 1) * 2.
  void SetName(const std::u16string& name);

  void Serialize(uint8_t* out) const;  // writes kDirectoryEntrySize bytes
  static TWCBFStructuredStorageDirectoryEntry Parse(const uint8_t* in);
};

}  // namespace quarrymint::compound

#endif  // QUARRYMINT_COMPOUND_RECORDS_H_
