// The header and directory entry records against bytes written out by hand.

#include "compound/records.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace quarrymint::compound::testing {
namespace {

// A directory entry whose every field has a distinct value, as 128 bytes.
Bytes DistinctEntryBytes() {
  Bytes b(128, 0);
  const char name[] = "Ab";
  // Names are UTF-16 in little-endian order, so each letter goes into an even byte and the zero
  // fill supplies its high byte.
  b[0] = name[0];
  b[2] = name[1];
  // The length counts bytes and includes the closing null: (2 + 1) * 2 = 6.
  Put16(b, 0x40, 6);
  b[0x42] = 2;
  b[0x43] = 1;
  Put32(b, 0x44, 0x11121314);
  Put32(b, 0x48, 0x21222324);
  Put32(b, 0x4C, 0x31323334);
  for (int i = 0; i < 16; ++i) b[0x50 + i] = static_cast<uint8_t>(0xA0 + i);
  Put32(b, 0x60, 0x41424344);
  // The times are 64 bits wide with the low half first, so 0x64 and 0x68 together read as
  // 0x5556575851525354.
  Put32(b, 0x64, 0x51525354);
  Put32(b, 0x68, 0x55565758);
  Put32(b, 0x6C, 0x61626364);
  Put32(b, 0x70, 0x65666768);
  Put32(b, 0x74, 0x71727374);
  Put32(b, 0x78, 0x81828384);
  Put32(b, 0x7C, 0x91929394);
  return b;
}

TEST(DirectoryEntryTest, ParseReadsEveryFieldAtItsOffset) {
  const Bytes bytes = DistinctEntryBytes();
  const auto e = TWCBFStructuredStorageDirectoryEntry::Parse(bytes.data());
  EXPECT_EQ(e.Name(), u"Ab");
  EXPECT_EQ(e.name_length, 6);
  EXPECT_EQ(e.object_type, 2);
  EXPECT_EQ(e.colour, 1);
  EXPECT_EQ(e.left_sibling, 0x11121314u);
  EXPECT_EQ(e.right_sibling, 0x21222324u);
  EXPECT_EQ(e.child, 0x31323334u);
  EXPECT_EQ(e.class_id[15], 0xAF);
  EXPECT_EQ(e.state_bits, 0x41424344u);
  EXPECT_EQ(e.creation_time, 0x5556575851525354ull);
  EXPECT_EQ(e.modification_time, 0x6566676861626364ull);
  EXPECT_EQ(e.starting_sector, 0x71727374u);
  EXPECT_EQ(e.size_low, 0x81828384u);
  EXPECT_EQ(e.size_high, 0x91929394u);
  // The fill value 0xEE does not occur in the input, so a byte that Serialize left unwritten would
  // show up as a difference.
  Bytes again(128, 0xEE);
  e.Serialize(again.data());
  EXPECT_EQ(FirstDifference(again, bytes), "");
}

TEST(DirectoryEntryTest, ADefaultEntryIsAnUnusedOne) {
  // Zero but for the left sibling, right sibling and child, which hold NOSTREAM.
  Bytes expected(128, 0);
  for (size_t at = 0x44; at < 0x50; ++at) expected[at] = 0xFF;
  Bytes bytes(128, 0xEE);
  TWCBFStructuredStorageDirectoryEntry().Serialize(bytes.data());
  EXPECT_EQ(FirstDifference(bytes, expected), "");
}

TEST(DirectoryEntryTest, NamesLongerThanTheFieldAreCut) {
  TWCBFStructuredStorageDirectoryEntry e;
  // The name is cut to 32 units and the length still counts a terminator: (32 + 1) * 2 = 66.
  e.SetName(std::u16string(40, u'x'));
  EXPECT_EQ(e.Name(), std::u16string(32, u'x'));
  EXPECT_EQ(e.name_length, 66);
  // A shorter name set over a full one must leave none of the old units readable: (10 + 1) * 2 =
  // 22.
  e.SetName(u"Root Entry");
  EXPECT_EQ(e.Name(), u"Root Entry");
  EXPECT_EQ(e.name_length, 22);
}

TEST(HeaderTest, ParseReadsEveryFieldAtItsOffset) {
  Bytes b(512, 0);
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(0xC0 + i);
  struct Field16 {
    size_t offset;
    uint16_t value;
  };
  for (const Field16& f :
       {Field16{0x18, 0x0102}, {0x1A, 0x0304}, {0x1C, 0x0506}, {0x1E, 0x0708}, {0x20, 0x090A}}) {
    Put16(b, f.offset, f.value);
  }
  // Nine fields run from 0x28 to 0x4B, right up to the DIFAT: 0x10000007 for k = 0, 0x90000007 for
  // k = 8.
  for (size_t k = 0; k < 9; ++k) Put32(b, 0x28 + 4 * k, 0x10000000u * (k + 1) + 7);
  // 109 entries of four bytes from 0x4C end exactly at 512, and the last one holds 108 * 3 + 1 =
  // 325.
  for (size_t k = 0; k < 109; ++k) Put32(b, 0x4C + 4 * k, static_cast<uint32_t>(k * 3 + 1));
  const TWCBFHeaderRecord h = TWCBFHeaderRecord::Parse(b.data());
  EXPECT_EQ(h.signature[7], 0xC7);
  EXPECT_EQ(h.minor_version, 0x0102);
  EXPECT_EQ(h.major_version, 0x0304);
  EXPECT_EQ(h.byte_order, 0x0506);
  EXPECT_EQ(h.sector_shift, 0x0708);
  EXPECT_EQ(h.mini_sector_shift, 0x090A);
  // The order must follow the file offsets, since element k is compared with the value put at 0x28
  // + 4 * k.
  const uint32_t fields[] = {
      h.num_directory_sectors, h.num_fat_sectors,    h.first_directory_sector,
      h.transaction_signature, h.mini_stream_cutoff, h.first_mini_fat_sector,
      h.num_mini_fat_sectors,  h.first_difat_sector, h.num_difat_sectors};
  for (size_t k = 0; k < 9; ++k) EXPECT_EQ(fields[k], 0x10000000u * (k + 1) + 7) << k;
  EXPECT_EQ(h.difat[0], 1u);
  EXPECT_EQ(h.difat[108], 325u);
  // The input is zero at 0x08 to 0x17 and 0x22 to 0x27, so Serialize has to write zeros there over
  // the 0xEE fill.
  Bytes again(512, 0xEE);
  h.Serialize(again.data());
  EXPECT_EQ(FirstDifference(again, b), "");
}

}  // namespace
}  // namespace quarrymint::compound::testing
