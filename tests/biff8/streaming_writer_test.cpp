// The streaming writer against the workbook writer: the same cells must give the same file, byte
// for byte, and the streaming writer must hold nothing of them in memory.
#include "biff8/streaming_writer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/memory_stream.h"
#include "biff8/biff8_writer.h"
#include "biff8/error.h"
#include "gtest/gtest.h"
#include "sheet/format_registry.h"
#include "sheet/workbook.h"
#include "tests/biff8/fixtures.h"
#include "tests/biff8/test_support.h"
#include "tests/support/streams.h"

namespace quarrymint::biff8 {
namespace {

using testing::LongText;
using testing::SameBytes;

// Receives worksheets and cells in file order; one side builds a workbook, the other streams.
struct CellSink {
  std::function<void(const std::string&)> new_worksheet;
  std::function<void(uint32_t, uint32_t, const std::string&)> put_text;
};

using Producer = std::function<void(const CellSink&)>;

// A result of `records` records of `columns` text columns as a run lays it out: a header row,
// then at most 65,535 records per worksheet, each further worksheet named "My Worksheet (n)" and
// starting with the header again. The texts vary in length, script and emptiness (a NULL).
Producer Result(int64_t records, int columns) {
  return [records, columns](const CellSink& sink) {
    constexpr int64_t kPerSheet = 65535;
    auto header = [&] {
      for (int c = 0; c < columns; ++c) sink.put_text(0, c, "COL" + std::to_string(c));
    };
    sink.new_worksheet("My Worksheet");
    header();
    std::string text;
    for (int64_t r = 0; r < records; ++r) {
      if (r > 0 && r % kPerSheet == 0) {
        sink.new_worksheet("My Worksheet (" + std::to_string(r / kPerSheet + 1) + ")");
        header();
      }
      const auto row = static_cast<uint32_t>(r % kPerSheet + 1);
      for (int c = 0; c < columns; ++c) {
        switch ((r + c) % 7) {
          case 0:
            text.clear();  // a NULL
            break;
          case 3:
            text =
                "Gr\xC3\xBC\xC3\x9F"
                "e " +
                std::to_string(r);
            break;
          case 5:
            text = "\xE6\x97\xA5\xF0\x9F\x98\x80" + std::to_string(r * 31 + c);
            break;
          default:
            text = "r" + std::to_string(r) + "c" + std::to_string(c) + "-abcdefghijklmn";
            text.resize(10 + (r + c) % 5);
        }
        sink.put_text(row, static_cast<uint32_t>(c), text);
      }
    }
  };
}

// Texts around the LABEL limit and past the cell limit, in several scripts, between short ones:
// enough shared strings for the SST to run through many CONTINUE records.
Producer LongTexts() {
  return [](const CellSink& sink) {
    sink.new_worksheet("Long");
    const std::string emoji = "\xF0\x9F\x98\x80";
    std::string pairs;
    for (int i = 0; i < 16384; ++i) pairs += emoji;  // 32,768 units: the cut falls inside a pair
    const std::vector<std::string> texts = {
        LongText(4107, 'A'),  // the longest LABEL
        LongText(4108, 'B'),  // the shortest shared string
        "short",
        LongText(32767, 'C'),
        LongText(40000, 'D'),  // cut to 32,767 units
        pairs,
        "x" + pairs,  // the cut falls after a pair
        std::string(3000, 'a') + "\xC3\xA9\xC3\xA9" + std::string(1200, 'b'),  // 4,202 units
        std::string(4108, ' '),
        "",
    };
    uint32_t row = 0;
    for (int round = 0; round < 3; ++round) {
      for (size_t i = 0; i < texts.size(); ++i) {
        sink.put_text(row, static_cast<uint32_t>(i % 3), texts[i]);
        if (i % 3 == 2) ++row;
      }
      ++row;
    }
    // A second worksheet: the shared strings are numbered across worksheets.
    sink.new_worksheet("More");
    sink.put_text(0, 0, "head");
    sink.put_text(2, 5, LongText(9000, 'E'));
    sink.put_text(2, 7, LongText(5000, 'F'));
    sink.put_text(65535, 255, LongText(4200, 'G'));
  };
}

// The file of today's writer: the cells in a workbook, saved as Excel 97.
std::vector<uint8_t> ThroughWorkbook(const Producer& produce) {
  sheet::TsWorkbook workbook;
  sheet::TsWorksheet* sheet = nullptr;
  produce({[&](const std::string& name) { sheet = workbook.NewWorksheet(name); },
           [&](uint32_t row, uint32_t col, const std::string& text) {
             sheet->PutText(row, col, text);
           }});
  base::MemoryStream file;
  workbook.SaveToStream(file, sheet::fmtExcel97);
  return file.Release();
}

// The file of the streaming writer, its spools in memory. `spools` counts the spools asked for.
std::vector<uint8_t> ThroughStream(const Producer& produce, int* spools = nullptr) {
  StreamingWorkbookWriter writer([spools]() -> std::unique_ptr<base::Stream> {
    if (spools != nullptr) ++*spools;
    return std::make_unique<base::MemoryStream>();
  });
  produce({[&](const std::string& name) { writer.NewWorksheet(name); },
           [&](uint32_t row, uint32_t col, const std::string& text) {
             writer.PutText(row, col, text);
           }});
  base::MemoryStream file;
  writer.SaveToStream(file);
  return file.Release();
}

TEST(StreamingWriterTest, GivesTheWorkbookWritersBytesForResultsOfEverySize) {
  const struct {
    const char* name;
    Producer produce;
    int spools;  // the worksheet spool, and the string spool when there are shared strings
  } cases[] = {
      {"no worksheet", [](const CellSink&) {}, 0},
      {"one empty worksheet", [](const CellSink& s) { s.new_worksheet("Empty"); }, 1},
      {"0 records", Result(0, 10), 1},
      {"1 record", Result(1, 10), 1},
      {"65,535 records: one full worksheet", Result(65535, 10), 1},
      {"65,536 records: a second worksheet of one record", Result(65536, 10), 1},
      {"200,000 records: four worksheets", Result(200000, 4), 1},
      {"no columns", Result(3, 0), 1},
      {"256 columns", Result(2, 256), 1},
      {"long texts that become shared strings", LongTexts(), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int spools = 0;
    const std::vector<uint8_t> streamed = ThroughStream(c.produce, &spools);
    EXPECT_TRUE(SameBytes(streamed, ThroughWorkbook(c.produce)));
    EXPECT_EQ(spools, c.spools);
  }
}

TEST(StreamingWriterTest, RefusesWhatTheFormatCannotHoldWithNothingWritten) {
  const struct {
    const char* name;
    std::function<void(StreamingWorkbookWriter&)> act;
    const char* message;
  } cases[] = {
      {"long name", [](StreamingWorkbookWriter& w) { w.NewWorksheet(std::string(256, 'n')); },
       "The name of worksheet 2 is 256 UTF-16 code units long; an Excel 97 sheet name holds at "
       "most 255"},
      {"row", [](StreamingWorkbookWriter& w) { w.PutText(65536, 0, "x"); },
       "Worksheet \"S\" has a cell in row 65536; an Excel 97 worksheet ends at row 65535"},
      {"column", [](StreamingWorkbookWriter& w) { w.PutText(1, 256, "x"); },
       "Column 256 is beyond the last column 255 a worksheet can hold"},
      {"same cell", [](StreamingWorkbookWriter& w) { w.PutText(4, 2, "x"); },
       "The cell in row 4, column 2 of worksheet \"S\" must come after the cell in row 4, column "
       "2"},
      {"earlier row", [](StreamingWorkbookWriter& w) { w.PutText(3, 9, "x"); },
       "The cell in row 3, column 9 of worksheet \"S\" must come after the cell in row 4, column "
       "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::MemoryStream* spool = nullptr;
    StreamingWorkbookWriter writer([&spool]() -> std::unique_ptr<base::Stream> {
      auto stream = std::make_unique<base::MemoryStream>();
      spool = stream.get();
      return stream;
    });
    writer.NewWorksheet("S");
    writer.PutText(4, 2, "before");
    ASSERT_NE(spool, nullptr);
    const int64_t size = spool->Size();
    try {
      c.act(writer);
      ADD_FAILURE() << "accepted";
    } catch (const Biff8Error& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
    EXPECT_EQ(spool->Size(), size);
  }

  StreamingWorkbookWriter no_sheet([] { return std::make_unique<base::MemoryStream>(); });
  EXPECT_THROW(no_sheet.PutText(0, 0, "x"), Biff8Error);
  base::MemoryStream file;
  no_sheet.SaveToStream(file);
  EXPECT_THROW(no_sheet.SaveToStream(file), Biff8Error);
  EXPECT_THROW(no_sheet.NewWorksheet("late"), Biff8Error);
}

TEST(StreamingWriterTest, ASpoolThatRunsOutOfRoomStopsTheWriterWithItsError) {
  // The worksheet spool takes 100 KiB, then fails as a full disk does.
  std::vector<std::unique_ptr<base::MemoryStream>> inner;
  StreamingWorkbookWriter writer([&inner]() -> std::unique_ptr<base::Stream> {
    inner.push_back(std::make_unique<base::MemoryStream>());
    return std::make_unique<quarrymint::testing::RoomLimitedStream>(
        *inner.back(), 100 * 1024, quarrymint::testing::RoomLimitedStream::OnFull::kThrow);
  });
  writer.NewWorksheet("Full");
  try {
    for (uint32_t row = 0; row < 65536; ++row) writer.PutText(row, 0, "a text of some length");
    ADD_FAILURE() << "no error";
  } catch (const base::IoError& error) {
    EXPECT_NE(std::string(error.what()).find("No space left on device"), std::string::npos)
        << error.what();
  }
}

}  // namespace
}  // namespace quarrymint::biff8
