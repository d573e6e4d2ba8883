/*
 * Checks how results of runs are compared through fingerprints of their records. Each record
 * becomes one 64-bit print; the comparer takes the earlier prints first, is then asked about each
 * current print in turn, and at the end says how many earlier ones were left over. A digest over
 * the same prints has to agree with that verdict. The last test sends a preview of changed records
 * through encoding and decoding.
 */
#include "journal/run_prints.h"

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace quarrymint::journal {
namespace {

TEST(RunPrintsTest, AFingerprintTellsValuesApartWhereverTheyAreCut) {
  // The first five all join to "abc", so only the cuts tell them apart. The last two are a record
  // with no values and one with a single empty value.
  const std::vector<std::vector<std::string>> records = {
      {"ab", "c"},     {"a", "bc"},       {"abc", ""},       {"", "abc"}, {"abc"},
      {"abc", "", ""}, {"12345678", "9"}, {"123456789", ""}, {},          {""},
  };
  std::vector<uint64_t> prints;
  for (const auto& record : records) prints.push_back(RecordPrint(record));
  // A copy is sorted, as prints[0] is needed in its place below. std::unique finds only
  // neighbouring duplicates, so without the sort equal prints could be missed.
  std::vector<uint64_t> distinct = prints;
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());
  // The same record gives the same fingerprint every time.
  EXPECT_EQ(RecordPrint({"ab", "c"}), prints[0]);
}

TEST(RunPrintsTest, ResultsAreComparedAsMultisetsOfRecords) {
  struct Case {
    std::vector<int> earlier;
    std::vector<int> now;  // in the order the records stream
    std::vector<bool> added;
    int64_t removed;
  };
  const Case cases[] = {
      {{1, 2, 3}, {3, 1, 2}, {false, false, false}, 0},  // another order is no change
      {{1, 2}, {1, 2, 2}, {false, false, true}, 0},      // a second copy is added
      {{1, 2, 2}, {2, 1}, {false, false}, 1},            // and a copy fewer removed
      {{1, 2}, {3, 1}, {true, false}, 1},
      {{}, {5, 5}, {true, true}, 0},
      {{4}, {}, {}, 1},
  };
  auto print = [](int value) { return RecordPrint({std::to_string(value)}); };
  for (const Case& c : cases) {
    std::vector<uint64_t> earlier;
    for (const int value : c.earlier) earlier.push_back(print(value));
    // Each call of Added uses up one earlier copy if there is one. With {1, 2} before and {3, 1}
    // now, 3 is added, 1 is matched and 2 is left, so Removed gives 1. It is asked only after the
    // whole result has streamed.
    PrintComparer comparer(earlier);
    std::vector<bool> added;
    std::vector<uint64_t> now;
    for (const int value : c.now) {
      added.push_back(comparer.Added(print(value)));
      now.push_back(print(value));
    }
    EXPECT_EQ(added, c.added);
    EXPECT_EQ(comparer.Removed(), c.removed);
    // The digest is the same exactly when nothing was added or removed.
    const bool same = c.removed == 0 && std::count(added.begin(), added.end(), true) == 0;
    EXPECT_EQ(MultisetDigest(earlier) == MultisetDigest(now), same);
  }
}

TEST(RunPrintsTest, APreviewKeepsItsRecordsAndCutsLongValues) {
  const std::string long_value(300, 'x');
  // The literal is split after \x1F because b is a hex digit and would be read as part of the
  // escape. The control character comes back as a space.
  std::vector<RunChanges::PreviewRow> rows = {{true,
                                               {"1",
                                                "a\x1F"
                                                "b"}},
                                              {false, {"2", long_value}}};
  std::vector<std::string> columns;
  std::vector<RunChanges::PreviewRow> read;
  DecodePreview(EncodePreview({"ID", "LABEL"}, rows), columns, read);
  EXPECT_EQ(columns, (std::vector<std::string>{"ID", "LABEL"}));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_TRUE(read[0].added);
  EXPECT_EQ(read[0].fields, (std::vector<std::string>{"1", "a b"}));
  EXPECT_FALSE(read[1].added);
  EXPECT_EQ(read[1].fields, (std::vector<std::string>{"2", std::string(kPreviewCharacters, 'x')}));
}

}  // namespace
}  // namespace quarrymint::journal
