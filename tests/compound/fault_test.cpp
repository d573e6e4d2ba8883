// A file that stops taking bytes after N bytes (counted over all writes): every save that meets
// the failure must raise, and none may return as if the file were complete.

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/memory_stream.h"
#include "compound/fat_indirect.h"
#include "compound/ole_storage.h"
#include "test_support.h"
#include "tests/support/streams.h"

namespace quarrymint::compound::testing {
namespace {

using quarrymint::testing::RoomLimitedStream;

// Saves `data` as "Workbook" into a memory file that takes at most `budget` bytes over all writes
// and then reports short counts. Returns the bytes the file holds and, in `*taken`, the bytes it
// took.
Bytes SaveWithRoomFor(const Bytes& data, int64_t budget, int64_t* taken = nullptr) {
  auto source = StreamOf(data);
  base::MemoryStream memory;
  RoomLimitedStream file(memory, budget, RoomLimitedStream::OnFull::kShortCount);
  try {
    TOLEStorage().WriteCompoundFile(file, *source, "Workbook");
  } catch (...) {
    if (taken != nullptr) *taken = file.written();
    throw;
  }
  if (taken != nullptr) *taken = file.written();
  return memory.Bytes();
}

struct FaultCase {
  size_t size;
  int64_t file_length;
};

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, EveryCutShortSaveRaises) {
  const FaultCase c = GetParam();
  const Bytes data = Pattern(c.size);
  const Bytes complete = WriteToMemory(data);
  ASSERT_EQ(static_cast<int64_t>(complete.size()), c.file_length);

  // The bytes a save hands to a file with room to spare, measured rather than modelled: every
  // byte of the file is written at least once, and any budget below the measure cuts a write.
  const int64_t no_limit = int64_t{1} << 40;
  int64_t total = 0;
  Bytes saved;
  ASSERT_NO_THROW(saved = SaveWithRoomFor(data, no_limit, &total));
  EXPECT_EQ(FirstDifference(saved, complete), "");
  ASSERT_GE(total, c.file_length);

  for (int64_t budget = 0; budget < total; ++budget) {
    int64_t taken = -1;
    EXPECT_THROW(SaveWithRoomFor(data, budget, &taken), std::runtime_error) << "budget " << budget;
    EXPECT_EQ(taken, budget) << "a full file takes every byte it has room for";
  }
  ASSERT_NO_THROW(saved = SaveWithRoomFor(data, total));
  EXPECT_EQ(FirstDifference(saved, complete), "");
}

INSTANTIATE_TEST_SUITE_P(Layouts, FaultTest,
                         ::testing::Values(FaultCase{100, 3072}, FaultCase{6000, 7680},
                                           FaultCase{0, 1536}),
                         [](const auto& info) { return "S" + std::to_string(info.param.size); });

TEST(FaultEngineTest, ShortFileWriteReportsTheCountTaken) {
  // An empty container, then room for 700 more bytes: a 1000-byte write gets 700 of them.
  base::MemoryStream memory;
  TFATIndirect fat(memory);
  ASSERT_TRUE(fat.OpenContainer(true));
  fat.CloseContainer();
  RoomLimitedStream file(memory, 700, RoomLimitedStream::OnFull::kShortCount);
  TFATIndirect reopened(file);
  ASSERT_TRUE(reopened.OpenContainer(false));
  TWCBFStreamDescriptor d;
  reopened.OpenDescriptor(kEndOfChain, kOpenReadWrite, d, 5000);  // regular: no memory buffer
  d.size = 0;
  const Bytes data = Pattern(1000);
  EXPECT_EQ(reopened.WriteStreamData(d, data.data(), 1000), 700);
  EXPECT_EQ(d.current_sector, kFreeSect);
}

}  // namespace
}  // namespace quarrymint::compound::testing
