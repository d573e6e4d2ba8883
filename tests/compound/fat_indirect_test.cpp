// Sector locating, allocation, chain streams and mini streams of TFATIndirect.

#include "compound/fat_indirect.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/memory_stream.h"
#include "compound/errors.h"
#include "compound/virtual_layer.h"
#include "test_support.h"

namespace quarrymint::compound::testing {
namespace {

// Error has to be named by the caller, while F is deduced. An exception of another type is not
// caught here and fails the test by leaving it.
template <typename Error, typename F>
void ExpectError(F&& f, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "no error, expected \"" << message << "\"";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
}

// An engine over a new container in memory.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fat_.OpenContainer(true)); }

  // The engine works on this stream, so the stream must be declared first and outlive it.
  base::MemoryStream file_;
  TFATIndirect fat_{file_};
};

// The numbers follow from 512-byte sectors. A FAT sector holds 128 entries and the header lists
// 109 FAT sectors, so block 0 covers 109 * 128 = 13952 sectors. A DIFAT sector lists 127 more, its
// last entry being the link to the next, so block 1 ends before 13952 + 127 * 128 = 30208. Within
// a block, slot picks the FAT sector and offset the entry: 13951 = 108 * 128 + 127.
TEST(LocateSectorTest, BlocksSlotsAndOffsets) {
  struct Case {
    uint32_t sector, block, slot, offset;
  };
  const Case cases[] = {
      {0, 0, 0, 0},     {127, 0, 0, 127},       {128, 0, 1, 0},       {13951, 0, 108, 127},
      {13952, 1, 0, 0}, {13952 + 129, 1, 1, 1}, {30207, 1, 126, 127}, {30208, 2, 0, 0},
  };
  base::MemoryStream file;
  // No container is opened, because the location is computed from the sector number alone.
  TFATIndirect fat(file);
  for (const Case& c : cases) {
    const TFATIndirect::SectorLocation loc = fat.LocateSector(c.sector);
    EXPECT_EQ(loc.block, c.block) << c.sector;
    EXPECT_EQ(loc.slot, c.slot) << c.sector;
    EXPECT_EQ(loc.offset, c.offset) << c.sector;
  }
}

TEST_F(EngineTest, MiniSizeIsBelowTheCutoff) {
  EXPECT_TRUE(fat_.IsMiniSize(0));
  // The cutoff itself belongs to the ordinary sectors: 4095 is the largest mini size.
  EXPECT_TRUE(fat_.IsMiniSize(4095));
  EXPECT_FALSE(fat_.IsMiniSize(4096));
}

TEST_F(EngineTest, FirstAllocationsAndSecondFatSector) {
  // Creating the container took sector 1 for the directory, FAT sector 0 sitting in sector 0.
  EXPECT_EQ(fat_.header().difat[0], 0u);
  EXPECT_EQ(fat_.header().num_fat_sectors, 1u);
  EXPECT_EQ(fat_.directory_descriptor().start_sector, 1u);
  EXPECT_EQ(fat_.GetNextSector(0), kFatSect);
  // Passing kFreeSect as the second argument starts a new chain, while passing the previous sector
  // there links the new one behind it. Sectors 0 and 1 are in use, so the first result is 2.
  uint32_t previous = fat_.AllocateSector(0, kFreeSect, kEndOfChain);
  EXPECT_EQ(previous, 2u);
  for (uint32_t expected = 3; expected <= 127; ++expected) {
    previous = fat_.AllocateSector(previous, previous, kEndOfChain);
    ASSERT_EQ(previous, expected);
  }
  // Sectors 0 to 127 use up the 128 entries of the first FAT sector. The second FAT sector goes to
  // 128, the first sector it covers, which pushes the data on to 129.
  EXPECT_EQ(fat_.AllocateSector(previous, previous, kEndOfChain), 129u);
  EXPECT_EQ(fat_.header().difat[1], 128u);
  EXPECT_EQ(fat_.header().num_fat_sectors, 2u);
  EXPECT_EQ(fat_.GetNextSector(128), kFatSect);
  EXPECT_EQ(fat_.GetNextSector(127), 129u);
  // 126 sectors from 2 to 127, plus 129; the FAT sector at 128 is not part of the chain.
  EXPECT_EQ(fat_.ChainLength(2), 127);
}

// Once the first FAT sectors are full, the lowest free sector is the first one beyond them, until
// a chain in a full FAT sector is freed: then the freed sectors are taken again, lowest first.
TEST_F(EngineTest, SectorsFreedInFullFatSectorsAreTakenAgain) {
  uint32_t previous = fat_.AllocateSector(0, kFreeSect, kEndOfChain);
  // Sector 2. The chain then runs to 300 and passes over 128 and 256, which hold FAT sectors.
  const uint32_t start = previous;
  while (previous < 300) previous = fat_.AllocateSector(previous, previous, kEndOfChain);
  EXPECT_EQ(fat_.AllocateSector(0, kFreeSect, kEndOfChain), 301u);
  EXPECT_EQ(fat_.AllocateSector(0, kFreeSect, kEndOfChain), 302u);
  // Free the chain from sector 200 on (in the second FAT sector), then the whole first run.
  const uint32_t tail = fat_.GetNextSector(199);
  ASSERT_EQ(tail, 200u);
  // The chain has to be ended at 199 before its tail is freed. Otherwise freeing it from the start
  // later would run on into sector 200, which has been given out again by then.
  fat_.SetNextSector(199, kEndOfChain);
  fat_.FreeChain(tail, kFreeSect);
  EXPECT_EQ(fat_.AllocateSector(0, kFreeSect, kEndOfChain), 200u);
  fat_.FreeChain(start, kFreeSect);
  // Sectors beyond 200 are free as well, but the search must return to the lowest one, in the
  // first FAT sector.
  EXPECT_EQ(fat_.AllocateSector(0, kFreeSect, kEndOfChain), 2u);
  EXPECT_EQ(fat_.AllocateSector(0, kFreeSect, kEndOfChain), 3u);
}

TEST_F(EngineTest, DifatSectorsAreAddedAndChained) {
  // Filling up to 13951 uses the last FAT entry that the header's 109 DIFAT slots can reach.
  uint32_t previous = fat_.AllocateSector(0, kFreeSect, kEndOfChain);
  while (previous < 13951) previous = fat_.AllocateSector(previous, previous, kEndOfChain);
  ASSERT_EQ(previous, 13951u);
  // One allocation takes three sectors here: 13952 for the DIFAT sector, 13953 for the FAT sector
  // it lists, and 13954 for the data.
  EXPECT_EQ(fat_.AllocateSector(previous, previous, kEndOfChain), 13954u);
  EXPECT_EQ(fat_.header().first_difat_sector, 13952u);
  EXPECT_EQ(fat_.header().num_difat_sectors, 1u);
  EXPECT_EQ(fat_.header().num_fat_sectors, 110u);
  EXPECT_EQ(fat_.GetNextSector(13952), kDifSect);
  EXPECT_EQ(fat_.GetNextSector(13953), kFatSect);
  previous = 13954;
  while (previous < 30207) previous = fat_.AllocateSector(previous, previous, kEndOfChain);
  // The second DIFAT sector goes to the first sector its block covers.
  EXPECT_EQ(fat_.AllocateSector(previous, previous, kEndOfChain), 30210u);
  EXPECT_EQ(fat_.header().num_difat_sectors, 2u);
  // The container is closed before the bytes are examined, so that the checks below see what ends
  // up in the file.
  fat_.CloseContainer();
  const Bytes& bytes = file_.Bytes();
  EXPECT_EQ(U32(bytes, SectorAt(13952)), 13953u);
  // The last of the 128 entries in a DIFAT sector links to the next DIFAT sector; the last sector
  // of the chain has kEndOfChain there, and its unused slots read kFreeSect.
  EXPECT_EQ(U32(bytes, SectorAt(13952) + 4 * 127), 30208u);
  EXPECT_EQ(U32(bytes, SectorAt(30208)), 30209u);
  EXPECT_EQ(U32(bytes, SectorAt(30208) + 4), kFreeSect);
  EXPECT_EQ(U32(bytes, SectorAt(30208) + 4 * 127), kEndOfChain);
  // Header fields of the compound file format: the first DIFAT sector at 0x44 and the number of
  // DIFAT sectors at 0x48.
  EXPECT_EQ(U32(bytes, 0x44), 13952u);
  EXPECT_EQ(U32(bytes, 0x48), 2u);
}

TEST_F(EngineTest, FatLookupBeyondTheDifatTableRaises) {
  try {
    // The first sector that the header's 109 slots cannot reach. A new container has no DIFAT
    // sector, so there is no FAT sector to look it up in.
    fat_.GetNextSector(13952);
    FAIL() << "no error";
  } catch (const GeneralError& e) {
    EXPECT_NE(std::string(e.what()).find("DIFAT"), std::string::npos) << e.what();
  }
}

TEST_F(EngineTest, SeekOrigins) {
  TWCBFStreamDescriptor& d = fat_.directory_descriptor();  // 512 bytes
  struct Case {
    int origin;
    int64_t offset;
    int64_t expected;
  };
  // Origin 0 counts from the start, 1 from the current position and 2 from the end. The cases run
  // in order on one descriptor: the last moves 1 on from the 9999 set before it. Positions past
  // the end are accepted, and origin 0 takes even -5 as given.
  const Case cases[] = {{2, 0, 512}, {2, -512, 0}, {0, -5, -5}, {0, 9999, 9999}, {1, 1, 10000}};
  for (const Case& c : cases) EXPECT_EQ(fat_.SeekStreamData(d, c.origin, c.offset), c.expected);
  ExpectError<StreamError>([&] { fat_.SeekStreamData(d, 2, -513); },
                           "Trying to move to before beginning of stream.");
  // 10000 - 10001 would be -1. The check after it shows that a refused seek leaves the position
  // where it was.
  ExpectError<StreamError>([&] { fat_.SeekStreamData(d, 1, -10001); },
                           "Trying to move to before beginning of stream.");
  EXPECT_EQ(d.position, 10000);
  ExpectError<GeneralError>([&] { fat_.SeekStreamData(d, 3, 0); }, "Invalid Seek mode");
}

// Entry streams, through the layer that owns the open-stream table.
class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override { layer_.CreateEmptyContainer(); }

  // The engine is replaced once while the empty container is created; ask the layer each time.
  TFATIndirect& Fat() { return layer_.fat(); }
  // Handles count from 1, so handle 1 is element 0 of the table, and the handle must come from a
  // successful open. The cast is needed because the layer hands its table out as const while the
  // engine's calls change the descriptor.
  TWCBFStreamDescriptor& Descriptor(int64_t handle) {
    return const_cast<TWCBFStreamDescriptor&>(layer_.open_streams()[handle - 1].descriptor);
  }
  // Copies raw bytes from the file, starting at a sector. The range must lie inside the file, as
  // nothing here checks it.
  Bytes FileBytes(uint32_t sector, size_t count) {
    const Bytes& b = file_.Bytes();
    return Bytes(b.begin() + SectorAt(sector), b.begin() + SectorAt(sector) + count);
  }

  base::MemoryStream file_;
  TVirtualLayer_OLE layer_{file_};
};

TEST_F(EntryTest, WriteOfZeroBytesChangesNothing) {
  const int64_t h = layer_.DoOpenEntry("/A", kOpenCreate);
  EXPECT_EQ(Fat().WriteStreamData(Descriptor(h), "x", 0), 0);
  // A dirty mark would have the stream treated as changed although no byte was written.
  EXPECT_FALSE(Descriptor(h).dirty);
}

TEST_F(EntryTest, BoundaryWriteChainsOneMoreSectorThatTheNextWriteUses) {
  const int64_t h = layer_.DoOpenEntry("/A", kOpenCreate);
  // 4096 bytes reach the cutoff, so the stream goes to ordinary sectors and fills exactly eight of
  // them. The second pattern has another seed, so it cannot be mistaken for a piece of the first.
  const Bytes first = Pattern(4096), second = Pattern(100, 2);
  ASSERT_EQ(layer_.DoWriteEntry(h, first.data(), 4096), 4096);
  EXPECT_EQ(Fat().ChainLength(2), 9);  // 2..9 hold data, 10 is chained already
  ASSERT_EQ(layer_.DoWriteEntry(h, second.data(), 100), 100);
  EXPECT_EQ(Fat().ChainLength(2), 9);
  EXPECT_EQ(FileBytes(10, 100), second);
}

TEST_F(EntryTest, SmallStreamMovesToSectorsWhenItReachesTheCutoff) {
  const int64_t h = layer_.DoOpenEntry("/A", kOpenCreate);
  Bytes all;
  for (int i = 0; i < 3; ++i) {
    const Bytes piece = Pattern(1500, 10 + i);
    ASSERT_EQ(layer_.DoWriteEntry(h, piece.data(), 1500), 1500);
    all.insert(all.end(), piece.begin(), piece.end());
    // The totals are 1500, 3000 and 4500. The first two stay below 4096 and are kept in memory;
    // the third passes the cutoff and moves the whole stream to sectors.
    EXPECT_EQ(Descriptor(h).memory != nullptr, i < 2) << "after write " << i + 1;
  }
  EXPECT_EQ(Descriptor(h).size, 4500);
  EXPECT_EQ(Descriptor(h).start_sector, 2u);
  // 4500 bytes need nine sectors, 2 to 10, with the last one partly filled.
  EXPECT_EQ(Fat().ChainLength(2), 9);
  Bytes stored;
  for (uint32_t s = 2; s <= 10; ++s) {
    const Bytes sector = FileBytes(s, 512);
    stored.insert(stored.end(), sector.begin(), sector.end());
  }
  // Nine sectors hold 4608 bytes; the final 108 are not part of the stream.
  stored.resize(4500);
  EXPECT_EQ(stored, all);
}

TEST_F(EntryTest, SeekPastTheEndThenWriteExtendsTheChain) {
  const int64_t h = layer_.DoOpenEntry("/A", kOpenCreate);
  const Bytes data = Pattern(4096);
  ASSERT_EQ(layer_.DoWriteEntry(h, data.data(), 4096), 4096);
  EXPECT_EQ(layer_.DoSeekEntry(h, 0, 6000), 6000);
  ASSERT_EQ(layer_.DoWriteEntry(h, "0123456789", 10), 10);
  EXPECT_EQ(Descriptor(h).size, 6010);
  // 6010 bytes need twelve sectors, 2 to 13, so the write also had to chain the sectors that the
  // seek passed over.
  EXPECT_EQ(Fat().ChainLength(2), 12);
  const Bytes tail = FileBytes(13, 512);
  // Sector 13 is the twelfth of the chain and begins at stream byte 11 * 512 = 5632, so byte 6000
  // lies at 368 within it.
  EXPECT_EQ(std::string(tail.begin() + (6000 - 11 * 512), tail.begin() + (6010 - 11 * 512)),
            "0123456789");
}

TEST_F(EntryTest, ModeErrors) {
  const int64_t h = layer_.DoOpenEntry("/A", kOpenCreate);
  ASSERT_EQ(layer_.DoWriteEntry(h, "abc", 3), 3);
  // The entry has to be closed before it is opened again, now in a mode that forbids one
  // direction.
  ASSERT_TRUE(layer_.DoCloseEntry(h));
  const int64_t reader = layer_.DoOpenEntry("/A", kOpenReadOnly);
  ExpectError<StreamError>([&] { layer_.DoWriteEntry(reader, "x", 1); },
                           "Stream can not be written, open for read only");
  const int64_t writer = layer_.DoOpenEntry("/A", kOpenWriteOnly);
  char c;
  ExpectError<StreamError>([&] { layer_.DoReadEntry(writer, &c, 1); },
                           "Stream can not be read, open for write only");
}

TEST_F(EntryTest, SmallStreamClosedWithoutWriteIsNotStored) {
  const int64_t h = layer_.DoOpenEntry("/A", kOpenCreate);
  ASSERT_EQ(layer_.DoWriteEntry(h, "abc", 3), 3);
  ASSERT_TRUE(layer_.DoCloseEntry(h));
  // Element 0 is the root, so the first entry created is element 1.
  const uint32_t start = layer_.directory()[1].starting_sector;
  const int64_t mini_size = Fat().mini_stream_descriptor().size;
  const int64_t again = layer_.DoOpenEntry("/A", kOpenReadWrite);
  ASSERT_TRUE(layer_.DoCloseEntry(again));
  EXPECT_EQ(layer_.directory()[1].starting_sector, start);
  // Storing the stream again could have moved its start or lengthened the mini stream, so both
  // must be unchanged.
  EXPECT_EQ(Fat().mini_stream_descriptor().size, mini_size);
}

// Damaged containers, each made from a good one by changing a few bytes.
struct Damage {
  const char* what;
  // Chooses the storage: 6000 bytes go to ordinary sectors, 100 bytes to the mini stream.
  size_t size;
  size_t offset;   // byte changed in the good file
  uint32_t value;  // 32-bit value written there
  uint16_t mode;   // how "/Workbook" is opened
  bool general;    // GeneralError, else StreamError
  const char* message;
};

// The first case overwrites the FAT entry of sector 5, in the middle of the stream's chain, with a
// mark that is not a next sector. The second changes directory entry 1, which starts 128 bytes
// into sector 1: the field at 0x74 is its starting sector, and a 100-byte stream has just two mini
// sectors, far fewer than 200.
const Damage kDamages[] = {
    {"chain names a FAT sector", 6000, SectorAt(0) + 4 * 5, kFatSect, kOpenReadOnly, true,
     "Damaged stream"},
    {"mini chain leaves the mini FAT", 100, SectorAt(1) + 128 + 0x74, 200, kOpenCreate, true,
     "MiniFAT internal structure damaged"},
};

TEST(DamagedContainerTest, ClearErrors) {
  for (const Damage& d : kDamages) {
    Bytes bytes = WriteToMemory(Pattern(d.size));
    Put32(bytes, d.offset, d.value);
    auto file = StreamOf(bytes);
    TVirtualLayer_OLE layer(*file);
    // Loading succeeds on these files; the damage shows up when the stream is opened or read, so
    // both of those steps stand inside the try block.
    ASSERT_TRUE(layer.DoLoadMedia()) << d.what;
    try {
      TVirtualLayer_Stream stream(layer, "/Workbook", d.mode);
      Bytes out(d.size);
      stream.Read(out.data(), static_cast<int64_t>(d.size));
      ADD_FAILURE() << d.what << ": no error";
    } catch (const GeneralError& e) {
      // The type of the exception matters as well as its text, so each handler checks which one
      // the case expects.
      EXPECT_TRUE(d.general) << d.what;
      EXPECT_EQ(std::string(e.what()), d.message) << d.what;
    } catch (const StreamError& e) {
      EXPECT_FALSE(d.general) << d.what;
      EXPECT_EQ(std::string(e.what()), d.message) << d.what;
    }
  }
}

TEST(DamagedContainerTest, UnsupportedMajorVersions) {
  struct Case {
    uint16_t version;
    bool accepted;
  };
  for (const Case& c : {Case{3, true}, Case{4, true}, Case{2, false}, Case{5, false}}) {
    Bytes bytes = WriteToMemory(Pattern(100));
    // 0x1A is the major version field of the header. The rest of the file stays as written, so the
    // version alone decides the outcome.
    Put16(bytes, 0x1A, c.version);
    auto file = StreamOf(bytes);
    TVirtualLayer_OLE layer(*file);
    if (c.accepted) {
      EXPECT_TRUE(layer.DoLoadMedia()) << c.version;
    } else {
      ExpectError<GeneralError>(
          [&] { layer.DoLoadMedia(); },
          "OLE file version " + std::to_string(c.version) + " not supported.");
    }
  }
}

TEST(DamagedContainerTest, MiniStreamShorterThanItsSizeOpensEmpty) {
  Bytes bytes = WriteToMemory(Pattern(100));
  // 0x78 is the size field of the directory entry. With 64-byte mini sectors, 3000 bytes would
  // need 47, while the chain written for 100 bytes holds 128 bytes.
  Put32(bytes, SectorAt(1) + 128 + 0x78, 3000);  // two mini sectors cannot hold 3000 bytes
  auto file = StreamOf(bytes);
  TVirtualLayer_OLE layer(*file);
  ASSERT_TRUE(layer.DoLoadMedia());
  TVirtualLayer_Stream stream(layer, "/Workbook", kOpenReadOnly);
  // Unlike the damage cases above, this one raises no error: the stream opens with size 0 and a
  // read returns nothing.
  EXPECT_EQ(stream.Size(), 0);
  char c;
  EXPECT_EQ(stream.Read(&c, 1), 0);
}

}  // namespace
}  // namespace quarrymint::compound::testing
