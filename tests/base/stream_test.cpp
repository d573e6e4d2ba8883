/*
 * Checks the byte streams and the copy helper against known contents. Small memory cases fix what
 * reading, writing and seeking return, and copies run into a stream that records or limits its
 * writes. The file cases compare a buffered file with a string or a memory stream given the same
 * steps. File contents are read back after closing, because written bytes may sit in the buffer
 * until then.
 */
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/file_stream.h"
#include "base/memory_stream.h"
#include "gtest/gtest.h"
#include "tests/support/scratch.h"
#include "tests/support/streams.h"

namespace quarrymint::base {
namespace {

// A target that records the size of every write call it receives.
class RecordingStream : public MemoryStream {
 public:
  int64_t Write(const void* buffer, int64_t count) override {
    calls.push_back(count);
    return MemoryStream::Write(buffer, count);
  }
  std::vector<int64_t> calls;
};

// Reads the file through the standard library rather than FileStream, so the result shows what has
// reached the file and not what a buffer still holds. A file that cannot be opened gives an empty
// string.
std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(MemoryStreamTest, WritesReadsSeeksAndZeroFillsGaps) {
  MemoryStream s;
  EXPECT_EQ(s.Write("abc", 3), 3);
  EXPECT_EQ(s.Seek(5, SeekOrigin::kBegin), 5);
  EXPECT_EQ(s.Write("z", 1), 1);
  EXPECT_EQ(s.Size(), 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Data()), 6), std::string("abc\0\0z", 6));
  EXPECT_EQ(s.Seek(-2, SeekOrigin::kEnd), 4);
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, 8), 2);
  EXPECT_EQ(s.Read(buf, 8), 0);
  // From position 6 this would land at -1. The failed seek must leave the position where it was.
  EXPECT_THROW(s.Seek(-7, SeekOrigin::kCurrent), IoError);
  EXPECT_EQ(s.Position(), 6);
}

TEST(CopyFromTest, PassesChunksOfAtMost131072BytesAndCopiesEverything) {
  MemoryStream source;
  std::vector<uint8_t> data(300000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  source.Write(data.data(), static_cast<int64_t>(data.size()));
  source.SetPosition(0);
  RecordingStream target;
  EXPECT_EQ(CopyFrom(target, source, source.Size()), 300000);
  // 300000 bytes are two full chunks of 131072 and a rest of 37856.
  EXPECT_EQ(target.calls, (std::vector<int64_t>{131072, 131072, 37856}));
  EXPECT_EQ(target.Bytes(), data);
}

TEST(CopyFromTest, ShortWriteRaises) {
  MemoryStream source;
  source.Write(std::string(1000, 'x').data(), 1000);
  source.SetPosition(0);
  MemoryStream memory;
  // There is room for one byte less than the copy needs, and the target reports that by a short
  // count, so the exception has to come from CopyFrom.
  quarrymint::testing::RoomLimitedStream target(
      memory, 999, quarrymint::testing::RoomLimitedStream::OnFull::kShortCount);
  EXPECT_THROW(CopyFrom(target, source, 1000), IoError);
}

TEST(FileStreamTest, BufferedWritesAtScatteredOffsetsLandInTheFile) {
  const quarrymint::testing::TempDir dir;
  const std::filesystem::path path = dir.File("scatter");
  {
    FileStream f(path.string(), FileStream::Mode::kCreate);
    std::string expected(3000, '\0');
    // Sequential small writes, then a rewrite of the start, then a jump beyond the end.
    for (int i = 0; i < 2000; ++i) {
      const char c = static_cast<char>('a' + i % 26);
      f.Write(&c, 1);
      expected[i] = c;
    }
    f.SetPosition(0);
    f.Write("HEAD", 4);
    expected.replace(0, 4, "HEAD");
    // The data ends at 2000, so bytes 2000 to 2995 are a gap that must read as zeros, like the
    // untouched part of the expected string.
    f.SetPosition(2996);
    f.Write("TAIL", 4);
    expected.replace(2996, 4, "TAIL");
    EXPECT_EQ(f.Size(), 3000);
    // Reading sees the buffered bytes.
    f.SetPosition(1998);
    char two[2];
    EXPECT_EQ(f.Read(two, 2), 2);
    EXPECT_EQ(std::string(two, 2), expected.substr(1998, 2));
    f.Close();
    EXPECT_EQ(ReadWhole(path), expected);
  }
}

// Random mixes of sequential runs, jumps back and forth, overwrites and reads: the file must end
// up with exactly the bytes of a plain memory model, and every read must see the latest bytes.
TEST(FileStreamTest, MatchesAMemoryModelUnderScatteredWritesAndReads) {
  const quarrymint::testing::TempDir dir;
  const std::filesystem::path path = dir.File("model");
  uint32_t seed = 12345;
  // The fixed seed makes each run take the same steps. The result lies in 0 to bound - 1, so bound
  // must not be 0.
  auto next = [&seed](uint32_t bound) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % bound;
  };
  for (int round = 0; round < 20; ++round) {
    FileStream file(path.string(), FileStream::Mode::kCreate);
    MemoryStream model;
    std::vector<uint8_t> data(300000);
    for (int op = 0; op < 400; ++op) {
      const uint32_t kind = next(10);
      int64_t at = 0;
      int64_t count = 0;
      if (kind < 5) {  // continue where the last write ended
        at = file.Position();
        count = 1 + next(kind == 0 ? 200000 : 2048);
      } else if (kind < 8) {  // a small rewrite anywhere, often behind the data
        at = next(static_cast<uint32_t>(model.Size() + 4096));
        count = 1 + next(kind == 7 ? 6000 : 512);
      } else {  // read back somewhere
        // The added 1 allows a read right at the end and keeps the bound above 0 while the model
        // is still empty.
        at = next(static_cast<uint32_t>(model.Size() + 1));
        count = 1 + next(70000);
        std::vector<uint8_t> got(count), want(count);
        file.SetPosition(at);
        model.SetPosition(at);
        // Near the end both reads may be short. The buffers start as zeros, so the parts left
        // unfilled still compare equal.
        ASSERT_EQ(file.Read(got.data(), count), model.Read(want.data(), count));
        ASSERT_EQ(got, want) << "round " << round << " op " << op;
        continue;
      }
      for (int64_t i = 0; i < count; ++i) data[i] = static_cast<uint8_t>(next(256));
      file.SetPosition(at);
      model.SetPosition(at);
      ASSERT_EQ(file.Write(data.data(), count), count);
      model.Write(data.data(), count);
      ASSERT_EQ(file.Size(), model.Size());
    }
    file.Close();
    const std::string bytes = ReadWhole(path);
    ASSERT_EQ(bytes.size(), model.Bytes().size());
    ASSERT_TRUE(std::equal(bytes.begin(), bytes.end(), model.Bytes().begin(),
                           [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }))
        << "round " << round;
  }
}

TEST(FileStreamTest, DestructorWithoutCloseWritesNothingBuffered) {
  const quarrymint::testing::TempDir dir;
  const std::filesystem::path path = dir.File("noclose");
  {
    FileStream f(path.string(), FileStream::Mode::kCreate);
    f.Write("pending", 7);
  }
  // The file exists, because creating it does not wait for Close, but the 7 bytes were dropped
  // with the buffer.
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST(FileStreamTest, ErrorsNameTheFile) {
  try {
    FileStream f("/nonexistent-dir/x.bin", FileStream::Mode::kCreate);
    FAIL() << "expected an error";
  } catch (const IoError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Unable to create file \"/nonexistent-dir/x.bin\": No such file or directory");
  }
  EXPECT_FALSE(FileExists("/nonexistent-dir/x.bin"));
}

TEST(FileStreamTest, FullDeviceRaisesAtClose) {
  // Linux offers this device, which fails writes as if the disk were full; elsewhere the test is
  // skipped.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  FileStream f("/dev/full", FileStream::Mode::kOpenReadWrite);
  EXPECT_EQ(f.Write("data", 4), 4);  // buffered
  // The buffered bytes are first sent to the device here, so this is where the error shows.
  EXPECT_THROW(f.Close(), IoError);
}

}  // namespace
}  // namespace quarrymint::base
