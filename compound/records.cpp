/*
 * Converts the file header and the directory entries of a compound file between in-memory records
 * and their fixed on-disk bytes. Serialize and Parse mirror each other and use the same offsets,
 * so a changed offset or width has to change in both. Fields go one by one through the
 * little-endian helpers, which keeps the layout independent of struct padding and host byte order.
 * Neither direction checks values; the caller supplies a buffer of the full record size.
 */
#include "compound/records.h"

#include <algorithm>
#include <cstring>

#include "compound/detail/little_endian.h"

namespace quarrymint::compound {

using detail::GetU16;
using detail::GetU32;
using detail::GetU64;
using detail::PutU16;
using detail::PutU32;
using detail::PutU64;

void TWCBFHeaderRecord::Serialize(uint8_t* out) const {
  std::memset(out, 0, kHeaderSize);
  std::memcpy(out + 0x00, signature.data(), signature.size());
  std::memcpy(out + 0x08, class_id.data(), class_id.size());
  PutU16(out + 0x18, minor_version);
  PutU16(out + 0x1A, major_version);
  PutU16(out + 0x1C, byte_order);
  PutU16(out + 0x1E, sector_shift);
  PutU16(out + 0x20, mini_sector_shift);
  std::memcpy(out + 0x22, reserved.data(), reserved.size());
  PutU32(out + 0x28, num_directory_sectors);
  PutU32(out + 0x2C, num_fat_sectors);
  PutU32(out + 0x30, first_directory_sector);
  PutU32(out + 0x34, transaction_signature);
  PutU32(out + 0x38, mini_stream_cutoff);
  PutU32(out + 0x3C, first_mini_fat_sector);
  PutU32(out + 0x40, num_mini_fat_sectors);
  PutU32(out + 0x44, first_difat_sector);
  PutU32(out + 0x48, num_difat_sectors);
  // Entry 108, the last, lands at 0x4C + 432 = 0x1FC and ends at byte 512, so the array fills the
  // header exactly to kHeaderSize.
  for (uint32_t i = 0; i < kHeaderDifatEntries; ++i) PutU32(out + 0x4C + 4 * i, difat[i]);
}

TWCBFHeaderRecord TWCBFHeaderRecord::Parse(const uint8_t* in) {
  TWCBFHeaderRecord h;
  std::memcpy(h.signature.data(), in + 0x00, h.signature.size());
  std::memcpy(h.class_id.data(), in + 0x08, h.class_id.size());
  h.minor_version = GetU16(in + 0x18);
  h.major_version = GetU16(in + 0x1A);
  h.byte_order = GetU16(in + 0x1C);
  h.sector_shift = GetU16(in + 0x1E);
  h.mini_sector_shift = GetU16(in + 0x20);
  std::memcpy(h.reserved.data(), in + 0x22, h.reserved.size());
  h.num_directory_sectors = GetU32(in + 0x28);
  h.num_fat_sectors = GetU32(in + 0x2C);
  h.first_directory_sector = GetU32(in + 0x30);
  h.transaction_signature = GetU32(in + 0x34);
  h.mini_stream_cutoff = GetU32(in + 0x38);
  h.first_mini_fat_sector = GetU32(in + 0x3C);
  h.num_mini_fat_sectors = GetU32(in + 0x40);
  h.first_difat_sector = GetU32(in + 0x44);
  h.num_difat_sectors = GetU32(in + 0x48);
  for (uint32_t i = 0; i < kHeaderDifatEntries; ++i) h.difat[i] = GetU32(in + 0x4C + 4 * i);
  return h;
}

std::u16string TWCBFStructuredStorageDirectoryEntry::Name() const {
  // The end comes from the zero fill and not from name_length, so a stored length that disagrees
  // has no effect here; 32 nonzero units come back whole.
  const auto end = std::find(name.begin(), name.end(), u'\0');
  return std::u16string(name.begin(), end);
}

void TWCBFStructuredStorageDirectoryEntry::SetName(const std::u16string& text) {
  // Name() stops at the first zero, so without this the tail of a longer old name would run on
  // behind a shorter new one.
  name.fill(0);
  const size_t n = std::min(text.size(), name.size());
  std::copy_n(text.begin(), n, name.begin());
  // Counts bytes including the terminating zero unit: "Data" has 4 units and gives (4 + 1) * 2 =
  // 10, an empty text gives 2.
  name_length = static_cast<uint16_t>((n + 1) * 2);
}

void TWCBFStructuredStorageDirectoryEntry::Serialize(uint8_t* out) const {
  std::memset(out, 0, kDirectoryEntrySize);
  for (size_t i = 0; i < name.size(); ++i) PutU16(out + 2 * i, name[i]);
  PutU16(out + 0x40, name_length);
  out[0x42] = object_type;
  out[0x43] = colour;
  PutU32(out + 0x44, left_sibling);
  PutU32(out + 0x48, right_sibling);
  PutU32(out + 0x4C, child);
  std::memcpy(out + 0x50, class_id.data(), class_id.size());
  PutU32(out + 0x60, state_bits);
  // Offset 0x64 is 100, no multiple of 8, so copying a struct with 8-byte aligned 64-bit members
  // would not produce this layout.
  PutU64(out + 0x64, creation_time);
  PutU64(out + 0x6C, modification_time);
  PutU32(out + 0x74, starting_sector);
  PutU32(out + 0x78, size_low);
  PutU32(out + 0x7C, size_high);
}

TWCBFStructuredStorageDirectoryEntry TWCBFStructuredStorageDirectoryEntry::Parse(
    const uint8_t* in) {
  TWCBFStructuredStorageDirectoryEntry e;
  for (size_t i = 0; i < e.name.size(); ++i) e.name[i] = GetU16(in + 2 * i);
  e.name_length = GetU16(in + 0x40);
  e.object_type = in[0x42];
  e.colour = in[0x43];
  e.left_sibling = GetU32(in + 0x44);
  e.right_sibling = GetU32(in + 0x48);
  e.child = GetU32(in + 0x4C);
  std::memcpy(e.class_id.data(), in + 0x50, e.class_id.size());
  e.state_bits = GetU32(in + 0x60);
  e.creation_time = GetU64(in + 0x64);
  e.modification_time = GetU64(in + 0x6C);
  e.starting_sector = GetU32(in + 0x74);
  e.size_low = GetU32(in + 0x78);
  e.size_high = GetU32(in + 0x7C);
  return e;
}

}  // namespace quarrymint::compound
