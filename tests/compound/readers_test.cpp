// Files written by the container, read back by two readers nobody here wrote (olefile in its
// strict mode, xlrd's compound document reader) and by the container's own read path.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/file_stream.h"
#include "compound/errors.h"
#include "compound/ole_storage.h"
#include "compound/virtual_layer.h"
#include "test_support.h"
#include "tests/support/command.h"
#include "tests/support/scratch.h"

namespace quarrymint::compound::testing {
namespace {

// Sizes around every boundary of the layout: mini sectors, sectors, the cutoff, the second FAT
// sector, the first DIFAT sector.
std::vector<size_t> ReadBackSizes() {
  std::vector<size_t> sizes = {0,    1,    63,   64,    511,   512,     513,     2500,
                               4095, 4096, 4097, 65536, 70000, 7087103, 7087104, 7087105};
  std::mt19937 random(20261216);
  for (int i = 0; i < 3; ++i)
    sizes.push_back(std::uniform_int_distribution<size_t>(1, 4095)(random));
  for (int i = 0; i < 3; ++i) {
    sizes.push_back(std::uniform_int_distribution<size_t>(4096, 300000)(random));
  }
  return sizes;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

// Reads the "Workbook" stream through the container's own read path: load, open read-only, read
// in pieces of `piece` bytes.
Bytes ReadWithLayer(base::Stream& file, int64_t piece) {
  TVirtualLayer_OLE layer(file);
  if (!layer.DoLoadMedia()) throw std::runtime_error("not a compound file");
  TVirtualLayer_Stream stream(layer, "/Workbook", kOpenReadOnly);
  const int64_t size = stream.Size();
  Bytes out(static_cast<size_t>(size));
  int64_t done = 0;
  while (done < size) {
    const int64_t n = stream.Read(out.data() + done, std::min(piece, size - done));
    if (n <= 0) break;
    done += n;
  }
  out.resize(static_cast<size_t>(done));
  stream.Close();
  return out;
}

class ReadBackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new quarrymint::testing::TempDir();
    dir_ = new std::string(scratch_->path());
    for (size_t size : ReadBackSizes()) {
      const std::string name = "s" + std::to_string(size);
      const Bytes data = Pattern(size, static_cast<uint32_t>(size) + 7);
      auto source = StreamOf(data);
      TOLEStorage().WriteCompoundFile(*dir_ + "/" + name + ".cfb", false, *source, "Workbook");
      WriteFile(*dir_ + "/" + name + ".bin", data);
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete scratch_;
  }

  static quarrymint::testing::TempDir* scratch_;
  static std::string* dir_;
};

quarrymint::testing::TempDir* ReadBackTest::scratch_ = nullptr;
std::string* ReadBackTest::dir_ = nullptr;

TEST_F(ReadBackTest, IndependentReadersAgree) {
  const std::string output =
      quarrymint::testing::RunCommand(std::string(QM_PYTHON) + " " + QM_COMPOUND_READ_BACK_SCRIPT +
                                      " " + *dir_ + " 2>&1")
          .output;
  std::set<std::string> ok;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" OK ") != std::string::npos) ok.insert(line);
  }
  for (size_t size : ReadBackSizes()) {
    for (const char* reader : {"olefile", "xlrd"}) {
      const std::string expected = std::string(reader) + " OK s" + std::to_string(size);
      EXPECT_TRUE(ok.count(expected)) << expected << "\nreader output:\n" << output;
    }
  }
}

TEST_F(ReadBackTest, OwnReadPathAgrees) {
  for (size_t size : ReadBackSizes()) {
    const std::string name = *dir_ + "/s" + std::to_string(size);
    const Bytes expected = ReadFile(name + ".bin");
    for (int64_t piece : {int64_t{1 << 20}, int64_t{333}}) {
      if (piece == 333 && size > 300000) continue;  // small pieces on the large files add nothing
      base::FileStream file(name + ".cfb", base::FileStream::Mode::kOpenRead);
      EXPECT_TRUE(ReadWithLayer(file, piece) == expected) << "size " << size << " piece " << piece;
    }
  }
}

TEST_F(ReadBackTest, SeekingThenReadingGivesTheBytesAtThatPosition) {
  struct Case {
    size_t size;
    int origin;
    int64_t offset;
    int64_t expected_position;
  };
  const Case cases[] = {
      {2500, 0, 1000, 1000},   {2500, 2, -1, 2499},  {70000, 0, 65535, 65535},
      {70000, 2, -700, 69300}, {70000, 1, 512, 512}, {4096, 2, 0, 4096},
  };
  for (const Case& c : cases) {
    const std::string name = *dir_ + "/s" + std::to_string(c.size);
    const Bytes expected = ReadFile(name + ".bin");
    if (expected.size() != c.size) continue;  // random sizes only
    base::FileStream file(name + ".cfb", base::FileStream::Mode::kOpenRead);
    TVirtualLayer_OLE layer(file);
    ASSERT_TRUE(layer.DoLoadMedia());
    auto handle = layer.OpenEntry("/Workbook", kOpenReadOnly);
    ASSERT_TRUE(handle);
    EXPECT_EQ(layer.SeekEntry(*handle, c.origin, c.offset), c.expected_position);
    uint8_t got[16] = {};
    const int64_t n = layer.ReadEntry(*handle, got, sizeof got);
    const int64_t want = std::min<int64_t>(16, static_cast<int64_t>(c.size) - c.expected_position);
    ASSERT_EQ(n, want) << c.size;
    for (int64_t i = 0; i < n; ++i) EXPECT_EQ(got[i], expected[c.expected_position + i]);
    EXPECT_TRUE(layer.CloseEntry(std::move(handle)));
  }
}

// Files written before the surplus sector was cut name it in the chain; they must still read.
TEST(OldLayoutTest, ChainsWithTheSurplusLinkStillRead) {
  struct Case {
    size_t size;
    std::vector<std::pair<uint32_t, uint32_t>> relink;  // FAT entries set back to the old form
  };
  const Case cases[] = {
      {4096, {{9, 10}, {10, 0xFFFFFFFE}}},
      {100, {{2, 3}, {3, 0xFFFFFFFE}}},
      {2500, {{2, 3}, {3, 0xFFFFFFFE}, {8, 9}, {9, 0xFFFFFFFE}}},
  };
  for (const Case& c : cases) {
    const Bytes data = Pattern(c.size);
    Bytes file = WriteToMemory(data);
    for (const auto& [sector, value] : c.relink) Put32(file, SectorAt(0) + 4 * sector, value);
    auto stream = StreamOf(file);
    EXPECT_TRUE(ReadWithLayer(*stream, 1 << 20) == data) << c.size;
  }
}

// Files written before the unused directory places took the format's form hold an all-zero
// entry and then 128 bytes of 0xFF there; both forms must read.
TEST(OldLayoutTest, EveryFormOfTheUnusedDirectoryPlacesReads) {
  struct Case {
    const char* name;
    uint8_t third_place_fill;  // every byte of the place; 0 with links 0xFF is the current form
    bool third_place_links;
    uint8_t fourth_place_fill;
    bool fourth_place_links;
  };
  const Case cases[] = {
      {"as written now", 0, true, 0, true},
      {"zero entry, then 0xFF", 0, false, 0xFF, false},
  };
  for (size_t size : {size_t{0}, size_t{100}, size_t{6000}}) {
    const Bytes data = Pattern(size);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", size " + std::to_string(size));
      Bytes file = WriteToMemory(data);
      auto set_place = [&file](size_t place, uint8_t fill, bool links) {
        const size_t at = SectorAt(1) + place * 128;
        std::fill(file.begin() + at, file.begin() + at + 128, fill);
        if (links) std::fill(file.begin() + at + 0x44, file.begin() + at + 0x50, 0xFF);
      };
      set_place(2, c.third_place_fill, c.third_place_links);
      set_place(3, c.fourth_place_fill, c.fourth_place_links);
      auto stream = StreamOf(file);
      {
        TVirtualLayer_OLE layer(*stream);
        ASSERT_TRUE(layer.DoLoadMedia());
        EXPECT_EQ(layer.directory().size(), 2u);
      }
      EXPECT_TRUE(ReadWithLayer(*stream, 1 << 20) == data);
    }
  }
}

TEST(NotACompoundFileTest, LoadReturnsFalse) {
  Bytes damaged_signature = WriteToMemory(Pattern(100));
  damaged_signature[7] = 0xE0;
  const Bytes cases[] = {Bytes(), Bytes(511, 0xD0), Pattern(4096), damaged_signature};
  for (const Bytes& bytes : cases) {
    auto stream = StreamOf(bytes);
    TVirtualLayer_OLE layer(*stream);
    EXPECT_FALSE(layer.DoLoadMedia()) << bytes.size();
    EXPECT_TRUE(layer.directory().empty());
  }
}

TEST(DamagedInputTest, TruncatedContainerRaisesAGeneralError) {
  Bytes bytes = WriteToMemory(Pattern(6000));
  bytes.resize(600);  // header and a piece of FAT sector 0
  auto stream = StreamOf(bytes);
  TVirtualLayer_OLE layer(*stream);
  EXPECT_THROW(layer.DoLoadMedia(), GeneralError);
}

// Random damage to the structures at the front of good files: every outcome is a result or one
// of the container's errors, never a crash, a hang or a read past a buffer.
TEST(DamagedInputTest, RandomlyDamagedStructuresFailCleanly) {
  std::mt19937 random(7);
  for (size_t size : {size_t{100}, size_t{6000}, size_t{70000}}) {
    const Bytes good = WriteToMemory(Pattern(size));
    for (int round = 0; round < 150; ++round) {
      Bytes bytes = good;
      const int flips = std::uniform_int_distribution<int>(1, 4)(random);
      for (int i = 0; i < flips; ++i) {
        const size_t at = std::uniform_int_distribution<size_t>(0, 2047)(random);
        bytes[at] = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 255)(random));
      }
      auto stream = StreamOf(bytes);
      try {
        TVirtualLayer_OLE layer(*stream);
        if (!layer.DoLoadMedia()) continue;
        auto entry = layer.OpenEntry("/Workbook", kOpenReadOnly);
        if (!entry) continue;
        uint8_t piece[4096];
        for (int reads = 0; reads < 64 && layer.ReadEntry(*entry, piece, sizeof piece) > 0;)
          ++reads;
        layer.CloseEntry(std::move(entry));
      } catch (const StreamError&) {
      } catch (const GeneralError&) {
      }
    }
  }
}

}  // namespace
}  // namespace quarrymint::compound::testing
