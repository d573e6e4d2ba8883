// A file that stops taking bytes after N bytes (counted over all writes): every save that meets
// the failure must raise, and none may return as if the file were complete.

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/memory_stream.h"
#include "compound/fat_indirect.h"
#include "compound/ole_storage.h"
#include "test_support.h"

namespace quarrymint::compound::testing {
namespace {

// A memory file that takes at most `budget` bytes in total, then reports short counts.
class FailingStream : public base::Stream {
 public:
  explicit FailingStream(int64_t budget) : budget_(budget) {}

  int64_t Read(void* buffer, int64_t count) override { return inner_.Read(buffer, count); }
  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t n = std::max<int64_t>(0, std::min(count, budget_ - written_));
    inner_.Write(buffer, n);
    written_ += n;
    return n;
  }
  int64_t Seek(int64_t offset, base::SeekOrigin origin) override {
    return inner_.Seek(offset, origin);
  }
  int64_t Size() override { return inner_.Size(); }

  int64_t written() const { return written_; }
  const Bytes& bytes() const { return inner_.Bytes(); }

 private:
  base::MemoryStream inner_;
  int64_t budget_;
  int64_t written_ = 0;
};

// Bytes the writer hands to the file in total, from its order of writing: the empty container
// (header, the directory sector of the root and three unused entries, FAT sector 0, header
// again), the stream's data (mini FAT and whole mini sectors for a small stream), the directory's
// first three entries, the FAT sector, the final header and the 0xFF padding of the last sector.
int64_t TotalBytesWritten(int64_t size) {
  const int64_t empty_container = 512 + 512 + 512 + 512;
  int64_t data = size;
  int64_t tail = size;
  if (size > 0 && size < 4096) {
    const int64_t mini = (size + 63) / 64 * 64;
    data = 512 + mini;
    tail = mini;
  }
  const int64_t padding = size == 0 ? 0 : (512 - tail % 512) % 512;
  const int64_t fat = size == 0 ? 0 : 512;
  return empty_container + data + 384 + fat + 512 + padding;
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
  const int64_t total = TotalBytesWritten(static_cast<int64_t>(c.size));
  ASSERT_GT(total, c.file_length);  // headers and FAT sectors are written more than once

  auto save = [&](int64_t budget) {
    auto source = StreamOf(data);
    FailingStream file(budget);
    TOLEStorage().WriteCompoundFile(file, *source, "Workbook");
    return file.bytes();
  };
  for (int64_t budget = 0; budget <= c.file_length + 1; ++budget) {
    EXPECT_THROW(save(budget), std::runtime_error) << "budget " << budget;
  }
  EXPECT_THROW(save(total - 1), std::runtime_error);
  Bytes saved;
  ASSERT_NO_THROW(saved = save(total));
  EXPECT_EQ(FirstDifference(saved, complete), "");
}

INSTANTIATE_TEST_SUITE_P(Layouts, FaultTest,
                         ::testing::Values(FaultCase{100, 3072}, FaultCase{6000, 7680},
                                           FaultCase{0, 1536}),
                         [](const auto& info) { return "S" + std::to_string(info.param.size); });

TEST(FaultEngineTest, ShortFileWriteReportsTheCountTaken) {
  // Room for the empty container and 700 more bytes: a 1000-byte write gets 700 of them.
  FailingStream file(2048 + 700);
  TFATIndirect fat(file);
  ASSERT_TRUE(fat.OpenContainer(true));
  fat.CloseContainer();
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
