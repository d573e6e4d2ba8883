// Whole-file layout of the writer: every byte of the file is computed here from the layout rules
// of a one-stream container (FAT sector k in sector k * 128, directory in sector 1, a small stream
// in the mini stream behind a mini FAT in sector 2, the surplus chained sector cut at close) and
// compared with what the writer produced.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/file_stream.h"
#include "compound/errors.h"
#include "compound/ole_storage.h"
#include "compound/virtual_layer.h"
#include "test_support.h"
#include "tests/support/scratch.h"

namespace quarrymint::compound::testing {
namespace {

constexpr uint32_t kFree = 0xFFFFFFFF;
constexpr uint32_t kEnd = 0xFFFFFFFE;
constexpr uint32_t kFat = 0xFFFFFFFD;
constexpr uint32_t kDif = 0xFFFFFFFC;
constexpr uint32_t kFirstBlockSectors = 109 * 128;  // 13952

// A directory entry written out field by field.
void PutEntry(Bytes& image, size_t at, const std::u16string& name, uint8_t type, uint32_t left,
              uint32_t right, uint32_t child, uint32_t start, uint32_t size) {
  for (size_t i = 0; i < name.size(); ++i) Put16(image, at + 2 * i, name[i]);
  Put16(image, at + 0x40, static_cast<uint16_t>((name.size() + 1) * 2));
  image[at + 0x42] = type;
  image[at + 0x43] = 1;
  Put32(image, at + 0x44, left);
  Put32(image, at + 0x48, right);
  Put32(image, at + 0x4C, child);
  Put32(image, at + 0x74, start);
  Put32(image, at + 0x78, size);
}

bool IsReserved(uint32_t s) {
  if (s < 2) return true;
  if (s < kFirstBlockSectors) return s % 128 == 0;
  // First DIFAT sector, its FAT sector, then one FAT sector per later 128-sector range.
  return s == kFirstBlockSectors || s == kFirstBlockSectors + 1 ||
         (s - kFirstBlockSectors) % 128 == 0;
}

// The complete expected file for a "Workbook" stream holding `data`.
Bytes ExpectedImage(const Bytes& data) {
  const size_t size = data.size();
  std::map<uint32_t, uint32_t> fat{{0, kFat}, {1, kEnd}};
  std::vector<uint32_t> fat_sectors{0};
  bool difat = false;
  uint32_t last_sector = 1;
  uint32_t root_start = kEnd, root_size = 0, stream_start = kEnd;
  uint32_t mini_fat_start = kEnd, mini_fat_count = 0;
  // Offset one past the last byte the writer puts into the last sector; 0xFF follows it.
  size_t data_end = 0;
  std::vector<std::pair<uint32_t, size_t>> placed;  // (sector, offset into data) per data sector
  Bytes mini_fat_sector;

  if (size > 0 && size < 4096) {
    const uint32_t n = static_cast<uint32_t>((size + 63) / 64);
    const uint32_t m = (n + 7) / 8;
    fat[2] = kEnd;  // the mini FAT; sector 3, once chained after it, is free again
    for (uint32_t i = 0; i < m; ++i) fat[4 + i] = i + 1 < m ? 5 + i : kEnd;
    mini_fat_sector.assign(512, 0xFF);
    for (uint32_t i = 0; i < n; ++i) Put32(mini_fat_sector, 4 * i, i + 1 < n ? i + 1 : kEnd);
    last_sector = 3 + m;
    root_start = 4;
    root_size = n * 64;
    stream_start = 0;
    mini_fat_start = 2;
    mini_fat_count = 1;
    for (uint32_t i = 0; i < m; ++i) placed.push_back({4 + i, i * 512});
    data_end = SectorAt(4) + n * 64;
  } else if (size >= 4096) {
    const size_t needed = (size + 511) / 512;
    const bool surplus = size % 512 == 0;
    std::vector<uint32_t> sectors;
    uint32_t s = 2;
    while (sectors.size() < needed + (surplus ? 1 : 0)) {
      if (!IsReserved(s)) sectors.push_back(s);
      ++s;
    }
    const uint32_t highest = sectors.back();  // the surplus sector when there is one
    for (size_t i = 0; i < needed; ++i) {
      fat[sectors[i]] = i + 1 < needed ? sectors[i + 1] : kEnd;
      placed.push_back({sectors[i], i * 512});
    }
    // FAT sectors exist for every range an allocation reached, the surplus sector's included.
    for (uint32_t k = 1; k < 109 && k * 128 <= highest; ++k) {
      fat_sectors.push_back(k * 128);
      fat[k * 128] = kFat;
    }
    if (highest >= kFirstBlockSectors) {
      difat = true;
      fat_sectors.push_back(kFirstBlockSectors + 1);
      fat[kFirstBlockSectors] = kDif;
      fat[kFirstBlockSectors + 1] = kFat;
    }
    stream_start = 2;
    const uint32_t last_data = sectors[needed - 1];
    last_sector = std::max(last_data, fat_sectors.back());
    if (difat) last_sector = std::max(last_sector, kFirstBlockSectors + 1);
    data_end = SectorAt(last_data) + (size - (needed - 1) * 512);
  }

  Bytes image(SectorAt(last_sector + 1), 0);
  // Header.
  const uint8_t signature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::copy(std::begin(signature), std::end(signature), image.begin());
  Put16(image, 0x18, 0x003E);
  Put16(image, 0x1A, 3);
  Put16(image, 0x1C, 0xFFFE);
  Put16(image, 0x1E, 9);
  Put16(image, 0x20, 6);
  Put32(image, 0x2C, static_cast<uint32_t>(fat_sectors.size()));
  Put32(image, 0x30, 1);
  Put32(image, 0x38, 4096);
  Put32(image, 0x3C, mini_fat_start);
  Put32(image, 0x40, mini_fat_count);
  Put32(image, 0x44, difat ? kFirstBlockSectors : kEnd);
  Put32(image, 0x48, difat ? 1 : 0);
  for (uint32_t k = 0; k < 109; ++k) {
    Put32(image, 0x4C + 4 * k, k < fat_sectors.size() ? fat_sectors[k] : kFree);
  }
  // FAT sectors.
  for (size_t k = 0; k < fat_sectors.size(); ++k) {
    const uint32_t first =
        k < 109 ? static_cast<uint32_t>(k) * 128 : kFirstBlockSectors + (k - 109) * 128;
    for (uint32_t e = 0; e < 128; ++e) {
      const auto it = fat.find(first + e);
      Put32(image, SectorAt(fat_sectors[k]) + 4 * e, it == fat.end() ? kFree : it->second);
    }
  }
  if (difat) {
    const size_t at = SectorAt(kFirstBlockSectors);
    for (uint32_t e = 0; e < 128; ++e) Put32(image, at + 4 * e, kFree);
    Put32(image, at, kFirstBlockSectors + 1);
    Put32(image, at + 4 * 127, kEnd);
  }
  // Directory: root, "Workbook", then two unused entries: zero but for the siblings and the
  // child, which say "none".
  const size_t dir = SectorAt(1);
  PutEntry(image, dir, u"Root Entry", 5, kFree, kFree, 1, root_start, root_size);
  PutEntry(image, dir + 128, u"Workbook", 2, kFree, kFree, kFree, stream_start,
           static_cast<uint32_t>(size));
  for (const size_t unused : {dir + 256, dir + 384}) {
    std::fill(image.begin() + unused + 0x44, image.begin() + unused + 0x50, 0xFF);
  }
  if (!mini_fat_sector.empty()) {
    std::copy(mini_fat_sector.begin(), mini_fat_sector.end(), image.begin() + SectorAt(2));
  }
  // Data, sector by sector; the mini stream holds the stream back to back from sector 4.
  for (const auto& [sector, from] : placed) {
    const size_t count = std::min<size_t>(512, size - std::min(size, from));
    std::copy_n(data.begin() + from, count, image.begin() + SectorAt(sector));
  }
  if (data_end > 0 && data_end > SectorAt(last_sector)) {
    std::fill(image.begin() + data_end, image.end(), 0xFF);
  }
  return image;
}

struct LayoutCase {
  size_t size;
  size_t file_length;
};

// File lengths follow from the layout: header + sectors up to the last one written.
constexpr LayoutCase kLayoutCases[] = {
    {0, 1536},      {1, 3072},          {100, 3072},        {512, 3072},
    {2500, 5120},   {4032, 6656},       {4095, 6656},       {4096, 5632},
    {6000, 7680},   {64000, 65536},     {64512, 66560},     {65536, 67584},
    {70000, 72192}, {7087103, 7143936}, {7087104, 7144960}, {7087105, 7145472},
};

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, FileMatchesComputedImage) {
  const LayoutCase c = GetParam();
  const Bytes data = Pattern(c.size, static_cast<uint32_t>(c.size));
  const Bytes file = WriteToMemory(data);
  ASSERT_EQ(file.size(), c.file_length);
  const Bytes expected = ExpectedImage(data);
  ASSERT_EQ(expected.size(), c.file_length) << "the test's own layout model disagrees";
  EXPECT_EQ(FirstDifference(file, expected), "");
}

INSTANTIATE_TEST_SUITE_P(Sizes, LayoutTest, ::testing::ValuesIn(kLayoutCases),
                         [](const auto& info) { return "S" + std::to_string(info.param.size); });

// Spot facts of the layouts, stated directly as numbers rather than through the image model.
struct ChainFact {
  size_t size;
  uint32_t sector;  // FAT entry checked
  uint32_t value;
};

constexpr ChainFact kChainFacts[] = {
    {100, 2, kEnd},     {100, 3, kFree},    {100, 4, kEnd},      {100, 5, kFree},
    {2500, 4, 5},       {2500, 8, kEnd},    {2500, 9, kFree},    {4095, 11, kEnd},
    {4095, 12, kFree},  {4096, 2, 3},       {4096, 9, kEnd},     {4096, 10, kFree},
    {6000, 13, kEnd},   {70000, 127, 129},  {70000, 128, kFat},  {70000, 139, kEnd},
    {64512, 127, kEnd}, {64512, 128, kFat}, {64512, 129, kFree},
};

TEST(LayoutFactsTest, ChainEntries) {
  for (const ChainFact& f : kChainFacts) {
    const Bytes file = WriteToMemory(Pattern(f.size));
    const uint32_t fat_sector = U32(file, 0x4C + 4 * (f.sector / 128));
    EXPECT_EQ(U32(file, SectorAt(fat_sector) + 4 * (f.sector % 128)), f.value)
        << "S=" << f.size << " sector " << f.sector;
  }
}

TEST(LayoutFactsTest, HeaderOfSmallStreamAsHex) {
  const Bytes file = WriteToMemory(Pattern(100));
  const Bytes expected = {
      0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1,                          // signature
      0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0,  // class id
      0x3E, 0x00, 0x03, 0x00, 0xFE, 0xFF, 0x09, 0x00,  // versions, byte order, sector shift
      0x06, 0x00, 0,    0,    0,    0,    0,    0,     // mini shift, reserved
      0,    0,    0,    0,    0x01, 0,    0,    0,     // directory sectors, FAT sectors
      0x01, 0,    0,    0,    0,    0,    0,    0,     // first directory sector, transaction
      0x00, 0x10, 0,    0,    0x02, 0,    0,    0,     // cutoff 4096, first mini FAT sector 2
      0x01, 0,    0,    0,    0xFE, 0xFF, 0xFF, 0xFF,  // one mini FAT sector, no DIFAT sector
      0,    0,    0,    0,    0,    0,    0,    0,     // DIFAT count 0, DIFAT[0] = 0
      0xFF, 0xFF, 0xFF, 0xFF,                          // DIFAT[1] free
  };
  EXPECT_EQ(FirstDifference(Bytes(file.begin(), file.begin() + expected.size()), expected), "");
}

TEST(LayoutFactsTest, DirectoryEntryOfWorkbookAsHex) {
  const Bytes file = WriteToMemory(Pattern(100));
  Bytes expected(128, 0);
  const uint8_t name[] = {'W', 0, 'o', 0, 'r', 0, 'k', 0, 'b', 0, 'o', 0, 'o', 0, 'k', 0};
  std::copy(std::begin(name), std::end(name), expected.begin());
  const uint8_t fields[] = {
      0x12, 0x00, 0x02, 0x01,  // name length 18, stream, black
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // no links
  };
  std::copy(std::begin(fields), std::end(fields), expected.begin() + 0x40);
  expected[0x78] = 100;  // starting mini sector 0, size 100
  const size_t at = SectorAt(1) + 128;
  EXPECT_EQ(FirstDifference(Bytes(file.begin() + at, file.begin() + at + 128), expected), "");
}

// An unused directory entry, as the format defines it: zero, but for the left and right sibling
// and the child (0x44 to 0x4F), which hold NOSTREAM.
constexpr char kUnusedEntryHex[] =
    "00000000000000000000000000000000 00000000000000000000000000000000"  // name
    "00000000000000000000000000000000 00000000000000000000000000000000"
    "0000 00 00 FFFFFFFF FFFFFFFF FFFFFFFF"       // name length, type, colour, left, right, child
    "00000000000000000000000000000000"            // class identifier
    "00000000 0000000000000000 0000000000000000"  // state bits, creation and modification time
    "00000000 00000000 00000000";                 // starting sector, size (low, high)

constexpr char kRootNameHex[] =
    "52006F006F007400200045006E00740072007900 000000000000000000000000"  // "Root Entry"
    "00000000000000000000000000000000 00000000000000000000000000000000";
constexpr char kWorkbookNameHex[] =
    "57006F0072006B0062006F006F006B00 00000000000000000000000000000000"  // "Workbook"
    "00000000000000000000000000000000 00000000000000000000000000000000";

Bytes Hex(const std::string& text) {
  Bytes out;
  std::string digits;
  for (char ch : text) {
    if (ch != ' ') digits.push_back(ch);
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The empty container as creating it leaves it, before any stream exists.
Bytes EmptyContainer() {
  base::MemoryStream file;
  TVirtualLayer_OLE layer(file);
  layer.CreateEmptyContainer();
  return file.Bytes();
}

TEST(LayoutFactsTest, DirectorySectorAsHex) {
  const std::string unused = kUnusedEntryHex;
  const std::string root = std::string(kRootNameHex) + "1600 05 01 FFFFFFFF FFFFFFFF";
  const std::string workbook = std::string(kWorkbookNameHex) + "1200 02 01 FFFFFFFF FFFFFFFF";
  const std::string zeros_0x50_to_0x73 = std::string(2 * 0x24, '0');
  struct Case {
    const char* name;
    Bytes file;
    std::string directory;  // the 512 bytes of sector 1
  };
  const Case cases[] = {
      {"container just created", EmptyContainer(),
       // Root: no child, no mini stream; places 1 to 3 unused.
       root + "FFFFFFFF" + zeros_0x50_to_0x73 + "FEFFFFFF 00000000 00000000" + unused + unused +
           unused},
      {"empty stream", WriteToMemory(Bytes()),
       root + "01000000" + zeros_0x50_to_0x73 + "FEFFFFFF 00000000 00000000" + workbook +
           "FFFFFFFF" + zeros_0x50_to_0x73 + "FEFFFFFF 00000000 00000000" + unused + unused},
      {"mini stream, 100 bytes", WriteToMemory(Pattern(100)),
       // Root: mini stream in sector 4, two mini sectors; "Workbook" from mini sector 0.
       root + "01000000" + zeros_0x50_to_0x73 + "04000000 80000000 00000000" + workbook +
           "FFFFFFFF" + zeros_0x50_to_0x73 + "00000000 64000000 00000000" + unused + unused},
      {"regular stream, 6000 bytes", WriteToMemory(Pattern(6000)),
       root + "01000000" + zeros_0x50_to_0x73 + "FEFFFFFF 00000000 00000000" + workbook +
           "FFFFFFFF" + zeros_0x50_to_0x73 + "02000000 70170000 00000000" + unused + unused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes expected = Hex(c.directory);
    ASSERT_EQ(expected.size(), 512u) << "the test's own hex is not one sector";
    ASSERT_GE(c.file.size(), SectorAt(2));
    EXPECT_EQ(FirstDifference(Bytes(c.file.begin() + SectorAt(1), c.file.begin() + SectorAt(2)),
                              expected),
              "");
  }
}

TEST(LayoutFactsTest, EmptyContainerIsThreeWholeSectors) {
  const Bytes file = EmptyContainer();
  ASSERT_EQ(file.size(), 1536u);
  EXPECT_EQ(U32(file, 0x30), 1u);  // directory in sector 1
  // FAT sector 0: itself, the directory's one sector, nothing else.
  EXPECT_EQ(U32(file, SectorAt(0)), kFat);
  EXPECT_EQ(U32(file, SectorAt(0) + 4), kEnd);
  for (uint32_t e = 2; e < 128; ++e) EXPECT_EQ(U32(file, SectorAt(0) + 4 * e), kFree) << e;
}

TEST(LayoutFactsTest, DifatGrowthFromFirstUncoveredSector) {
  struct Case {
    size_t size;
    uint32_t after_13951;  // FAT entry of the last sector the header's FAT sectors cover
    uint32_t entry_13954;
  };
  const Case cases[] = {{7087104, kEnd, kFree}, {7087105, 13954, kEnd}};
  for (const Case& c : cases) {
    const Bytes file = WriteToMemory(Pattern(c.size));
    EXPECT_EQ(U32(file, 0x2C), 110u);
    EXPECT_EQ(U32(file, 0x44), 13952u);
    EXPECT_EQ(U32(file, 0x48), 1u);
    EXPECT_EQ(U32(file, SectorAt(13952)), 13953u);
    EXPECT_EQ(U32(file, SectorAt(13952) + 4 * 127), kEnd);
    EXPECT_EQ(U32(file, SectorAt(13953)), kDif);
    EXPECT_EQ(U32(file, SectorAt(13953) + 4), kFat);
    EXPECT_EQ(U32(file, SectorAt(13824) + 4 * 127), c.after_13951);
    EXPECT_EQ(U32(file, SectorAt(13953) + 8), c.entry_13954);
  }
}

TEST(LayoutFactsTest, NoDifatBelowTheFirstUncoveredSector) {
  const Bytes file = WriteToMemory(Pattern(7087103));
  EXPECT_EQ(U32(file, 0x2C), 109u);
  EXPECT_EQ(U32(file, 0x44), kEnd);
  EXPECT_EQ(U32(file, 0x48), 0u);
  EXPECT_EQ(U32(file, SectorAt(13824) + 4 * 127), kEnd);
}

TEST(LayoutFactsTest, FillerOfLastMiniSectorIsZero) {
  const Bytes file = WriteToMemory(Bytes(65, 0xAB));
  for (size_t i = 65; i < 128; ++i) EXPECT_EQ(file[SectorAt(4) + i], 0) << i;
  EXPECT_EQ(file[SectorAt(4) + 128], 0xFF);
}

// The named-file entry point: refusal of an existing file, and overwriting.
class FileTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.path();
    path_ = dir_ + "/result.xls";
  }

  static Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  static void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
  }

  quarrymint::testing::TempDir scratch_;
  std::string dir_;
  std::string path_;
};

TEST_F(FileTargetTest, ExistingFileIsRefusedAndKeepsItsBytes) {
  const Bytes before = Pattern(777, 3);
  WriteFile(path_, before);
  auto source = StreamOf(Pattern(5000));
  try {
    TOLEStorage().WriteCompoundFile(path_, false, *source, "Workbook");
    FAIL() << "no error";
  } catch (const StreamError& e) {
    EXPECT_EQ(std::string(e.what()), "File already exists \"" + path_ + "\"");
  }
  EXPECT_EQ(ReadFile(path_), before);
}

TEST_F(FileTargetTest, OverwriteGivesExactlyTheBytesOfANewFile) {
  WriteFile(path_, Pattern(100000, 4));
  for (size_t size : {size_t{100}, size_t{6000}}) {
    auto source = StreamOf(Pattern(size));
    TOLEStorage().WriteCompoundFile(path_, true, *source, "Workbook");
    EXPECT_EQ(FirstDifference(ReadFile(path_), ExpectedImage(Pattern(size))), "");
  }
}

TEST_F(FileTargetTest, FailingFileSystemRaises) {
  // /dev/full accepts the open and refuses every byte; the error must reach the caller.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  auto source = StreamOf(Pattern(6000));
  EXPECT_THROW(TOLEStorage().WriteCompoundFile("/dev/full", true, *source, "Workbook"),
               std::runtime_error);
}

}  // namespace
}  // namespace quarrymint::compound::testing
