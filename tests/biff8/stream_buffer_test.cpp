/*
 * Checks that StreamBuffer behaves as a seekable byte stream: writes replace or extend at the
 * current position, and growth beyond the reserved size loses nothing.
 */
#include "biff8/detail/stream_buffer.h"

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "gtest/gtest.h"
#include "tests/biff8/test_support.h"

namespace quarrymint::biff8::detail {
namespace {

// Moves the position: it rewinds to read and leaves the stream at its end, so later writes would
// append.
std::vector<uint8_t> Contents(StreamBuffer& stream) {
  std::vector<uint8_t> out(static_cast<size_t>(stream.Size()));
  stream.SetPosition(0);
  EXPECT_EQ(stream.Read(out.data(), static_cast<int64_t>(out.size())), stream.Size());
  return out;
}

TEST(StreamBufferTest, WritesSeeksAndReadsBack) {
  StreamBuffer stream;
  stream.WriteAll("abcdef", 6);
  EXPECT_EQ(stream.Position(), 6);
  stream.SetPosition(2);
  stream.WriteAll("XY", 2);
  EXPECT_EQ(stream.Position(), 4);
  EXPECT_EQ(stream.Size(), 6);
  // A gap left by seeking past the end reads as zeros.
  stream.Seek(3, base::SeekOrigin::kEnd);
  // Three past the end of 6 is offset 9, so the size becomes 10 with zeros at 6 to 8.
  stream.WriteAll("z", 1);
  EXPECT_TRUE(
      testing::SameBytes(Contents(stream), testing::ParseHex("61 62 58 59 65 66 00 00 00 7A")));
  EXPECT_THROW(stream.Seek(-1, base::SeekOrigin::kBegin), base::IoError);
  uint8_t byte;
  stream.SetPosition(10);
  EXPECT_EQ(stream.Read(&byte, 1), 0);
}

TEST(StreamBufferTest, GrowingPastTheReserveKeepsEveryByte) {
  StreamBuffer stream;
  stream.Reserve(100);
  std::vector<uint8_t> expected;
  std::vector<uint8_t> piece(4099);
  // About 10 MiB in odd-sized pieces, well past the first reserve.
  for (int i = 0; i < 2500; ++i) {
    // The start value shifts by 31 from piece to piece, so neighbouring pieces differ and a
    // swapped or repeated one shows.
    for (size_t j = 0; j < piece.size(); ++j) piece[j] = static_cast<uint8_t>(i * 31 + j);
    stream.WriteAll(piece.data(), static_cast<int64_t>(piece.size()));
    expected.insert(expected.end(), piece.begin(), piece.end());
  }
  EXPECT_TRUE(testing::SameBytes(Contents(stream), expected));
}

}  // namespace
}  // namespace quarrymint::biff8::detail
