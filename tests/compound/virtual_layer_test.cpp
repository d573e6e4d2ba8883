// The compound file layer: directory in memory, sibling tree, open-stream table, listing.

#include "compound/virtual_layer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "base/memory_stream.h"
#include "compound/errors.h"
#include "test_support.h"

namespace quarrymint::compound::testing {
namespace {

// Gives each test its own empty container in memory. Tests act through the layer's calls and then
// look straight into its directory, FAT and open-stream table, so they depend on how entries are
// numbered and linked as well as on return values.
class LayerTest : public ::testing::Test {
 protected:
  void SetUp() override { layer_.CreateEmptyContainer(); }

  // Creates `path` holding `data` and closes it; returns the directory index.
  int64_t Create(const std::string& path, const Bytes& data) {
    const int64_t h = layer_.DoOpenEntry(path, kOpenCreate);
    // A non-fatal check, because the fatal ASSERT macros only compile in functions that return
    // void.
    EXPECT_GT(h, 0) << path;
    EXPECT_EQ(layer_.DoWriteEntry(h, data.data(), static_cast<int64_t>(data.size())),
              static_cast<int64_t>(data.size()));
    // Handles count from 1 while the table counts from 0, hence h - 1. The index has to be read
    // before the close, which frees the element.
    const int64_t index = layer_.open_streams()[h - 1].directory_index;
    EXPECT_TRUE(layer_.DoCloseEntry(h));
    return index;
  }

  // Looks the entry up anew on each call, so a test sees what the last open or close changed. To
  // compare with an earlier state, copy the fields first.
  const TWCBFStructuredStorageDirectoryEntry& Entry(int64_t i) { return layer_.directory()[i]; }

  // The stream must stay declared before the layer: members are built in this order and destroyed
  // in reverse, and the layer is constructed on the stream.
  base::MemoryStream file_;
  TVirtualLayer_OLE layer_{file_};
};

TEST_F(LayerTest, FirstEntryUnderTheRoot) {
  EXPECT_EQ(layer_.FindEntryByPath("/"), -1);  // only the root so far
  // The first handle is 2, not 1: element 0 of the table belongs to directory entry 0, the root,
  // as the next line shows.
  EXPECT_EQ(layer_.DoOpenEntry("/Workbook", kOpenCreate), 2);
  EXPECT_EQ(layer_.open_streams()[0].directory_index, 0);
  EXPECT_EQ(layer_.open_streams()[1].directory_index, 1);
  EXPECT_EQ(Entry(0).child, 1u);
  EXPECT_EQ(Entry(1).Name(), u"Workbook");
  // Eight letters and the terminator, two bytes each: (8 + 1) * 2 = 18.
  EXPECT_EQ(Entry(1).name_length, 18);
  EXPECT_EQ(layer_.FindEntryByPath("/"), 0);
  EXPECT_EQ(layer_.FindEntryByPath("/Workbook"), 1);
  // Lookup is case-sensitive.
  EXPECT_EQ(layer_.FindEntryByPath("/workbook"), -1);
}

TEST_F(LayerTest, SplitEntryPath) {
  struct Case {
    const char* path;
    const char* folder;
    const char* name;
  };
  // The split comes after the last slash, which stays with the folder. A path without a slash
  // comes back whole as the folder, with an empty name.
  const Case cases[] = {{"/Workbook", "/", "Workbook"}, {"/a/b", "/a/", "b"}, {"x", "x", ""}};
  for (const Case& c : cases) {
    const auto [folder, name] = TVirtualLayer_OLE::SplitEntryPath(c.path);
    EXPECT_EQ(folder, c.folder);
    EXPECT_EQ(name, c.name);
  }
}

TEST_F(LayerTest, SiblingTreeTakesGreaterNamesLeftOthersRight) {
  // Created in this order under the root; each is linked at the first free link on its way.
  struct Link {
    const char* name;
    const char* parent;  // the node whose link receives it
    bool left;
  };
  // Q is greater than M, so it goes left to Z, and being less than Z it takes Z's right link. MM
  // follows the same way to Q and lands on Q's right. B is less than M, goes right to A, and takes
  // A's left link.
  const Link links[] = {{"M", nullptr, false}, {"Z", "M", true}, {"A", "M", false},
                        {"Q", "Z", false},     {"B", "A", true}, {"MM", "Q", false}};
  for (const Link& l : links) Create(std::string("/") + l.name, Bytes{1});
  for (const Link& l : links) {
    const int64_t i = layer_.FindEntryByPath(std::string("/") + l.name);
    ASSERT_GT(i, 0) << l.name;
    // The first entry has no sibling above it and hangs from the root's child link.
    if (l.parent == nullptr) {
      EXPECT_EQ(Entry(0).child, static_cast<uint32_t>(i));
      continue;
    }
    const int64_t p = layer_.FindEntryByPath(std::string("/") + l.parent);
    const uint32_t link = l.left ? Entry(p).left_sibling : Entry(p).right_sibling;
    EXPECT_EQ(link, static_cast<uint32_t>(i)) << l.name;
  }
  // The root at index 0 is left out; the entries below it keep colour 1, since the insertions link
  // nodes without rebalancing.
  for (int64_t i = 1; i < static_cast<int64_t>(layer_.directory().size()); ++i) {
    EXPECT_EQ(Entry(i).colour, 1);
  }
}

TEST_F(LayerTest, CreateModeEmptiesAnExistingEntryInPlace) {
  Create("/A", Bytes{1});
  // 6000 bytes exceed the 4096-byte cutoff of the mini stream, so the data lies in ordinary
  // sectors: 6000 / 512 rounds up to 12.
  const int64_t b = Create("/B", Pattern(6000));
  // Start and links are copied now because the reopen below changes the entry itself.
  const uint32_t start = Entry(b).starting_sector;
  const uint32_t left = Entry(b).left_sibling, right = Entry(b).right_sibling;
  ASSERT_EQ(layer_.fat().ChainLength(start), 12);
  const int64_t h = layer_.DoOpenEntry("/B", kOpenCreate);
  EXPECT_EQ(layer_.open_streams()[h - 1].directory_index, b);
  // The old content is gone as soon as the entry is opened, before a write or a close.
  EXPECT_EQ(Entry(b).starting_sector, kEndOfChain);
  EXPECT_EQ(Entry(b).size_low, 0u);
  EXPECT_EQ(Entry(b).left_sibling, left);
  EXPECT_EQ(Entry(b).right_sibling, right);
  EXPECT_EQ(layer_.fat().GetNextSector(start), kFreeSect);
  // The twelve sectors were allocated in one run, so start + 11 is the last of the old chain.
  // First and last being free shows that the chain was released, not just unlinked from the entry.
  EXPECT_EQ(layer_.fat().GetNextSector(start + 11), kFreeSect);
}

// Each descriptor carries its own position and size, and a close puts that size into the directory
// entry. The entry therefore goes from 100 to 103 with the first close and back to 100 with the
// second, although the second descriptor wrote nothing.
TEST_F(LayerTest, LastCloseDecidesWhenOpenedTwice) {
  Create("/A", Pattern(100));
  const int64_t first = layer_.DoOpenEntry("/A", kOpenReadWrite);
  const int64_t second = layer_.DoOpenEntry("/A", kOpenReadWrite);
  ASSERT_NE(first, second);
  // The 2 selects the end as origin and the 0 is the offset, so the result is the size the
  // descriptor knows.
  ASSERT_EQ(layer_.DoSeekEntry(first, 2, 0), 100);
  ASSERT_EQ(layer_.DoWriteEntry(first, "abc", 3), 3);
  ASSERT_EQ(layer_.DoSeekEntry(second, 2, 0), 100);  // the second descriptor did not move
  ASSERT_TRUE(layer_.DoCloseEntry(first));
  EXPECT_EQ(Entry(1).size_low, 103u);
  ASSERT_TRUE(layer_.DoCloseEntry(second));  // unchanged, not stored: size stays
  EXPECT_EQ(Entry(1).size_low, 100u);
}

TEST_F(LayerTest, EntrySizeIsTheSizeAtTheLastClose) {
  TVirtualLayer_Stream stream(layer_, "/A", kOpenCreate);
  const Bytes data = Pattern(5000);
  ASSERT_EQ(stream.Write(data.data(), 5000), 5000);
  auto handle = layer_.OpenEntry("/A", kOpenReadOnly);
  // EntrySize answers from the directory entry, which the unfinished write has not reached; the
  // writing stream knows its own 5000.
  EXPECT_EQ(layer_.EntrySize(*handle), 0);
  EXPECT_EQ(stream.Size(), 5000);
  stream.Close();
  // The same read-only handle now reports 5000, so the size is looked up on each call and not
  // fixed when the handle is opened.
  EXPECT_EQ(layer_.EntrySize(*handle), 5000);
  EXPECT_TRUE(layer_.CloseEntry(std::move(handle)));
}

TEST_F(LayerTest, InvalidHandles) {
  // Valid handles start at 1, so 0 and -1 lie below the range and 99 lies beyond the end of the
  // table.
  for (int64_t h : {int64_t{0}, int64_t{-1}, int64_t{99}}) {
    char c;
    EXPECT_FALSE(layer_.DoCloseEntry(h));
    EXPECT_EQ(layer_.DoSeekEntry(h, 0, 0), -1);
    EXPECT_EQ(layer_.DoReadEntry(h, &c, 1), 0);
    EXPECT_EQ(layer_.DoWriteEntry(h, &c, 1), 0);
    EXPECT_EQ(layer_.DoEntrySize(h), 0);
  }
  const int64_t h = layer_.DoOpenEntry("/A", kOpenCreate);
  ASSERT_TRUE(layer_.DoCloseEntry(h));
  EXPECT_FALSE(layer_.DoCloseEntry(h));                 // its element is free again
  EXPECT_EQ(layer_.DoOpenEntry("/B", kOpenCreate), h);  // and reused
}

TEST_F(LayerTest, UnableToOpen) {
  EXPECT_EQ(layer_.NewStream("/Missing", kOpenReadOnly), nullptr);
  // Create mode makes the entry but not a missing folder on the way to it.
  EXPECT_EQ(layer_.NewStream("/No/Folder", kOpenCreate), nullptr);
  Create("/A", Bytes{1});
  EXPECT_EQ(layer_.NewStream("/", kOpenCreate), nullptr);  // the root is no stream
  // The root and "/A" only: the failed opens left no entry behind.
  EXPECT_EQ(layer_.directory().size(), 2u);
  try {
    // NewStream reports the failure as a null pointer, whereas the constructor has to throw.
    TVirtualLayer_Stream stream(layer_, "/Missing", kOpenReadOnly);
    FAIL() << "no error";
  } catch (const StreamError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to open /Missing");
  }
}

TEST_F(LayerTest, UnsupportedOperations) {
  // Neither "/A" nor "/F" exists here, yet the calls must fail with the general error and not with
  // one about a missing entry.
  const std::function<void()> calls[] = {
      [&] { layer_.DoDeleteEntry("/A"); },      [&] { layer_.DeleteEntry("/A"); },
      [&] { layer_.DoTruncateEntry("/A", 1); }, [&] { layer_.DoMakeFolder("/F"); },
      [&] { layer_.DoRemoveFolder("/F"); },
  };
  for (const auto& call : calls) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const GeneralError& e) {
      EXPECT_EQ(std::string(e.what()), "Not implemented or not possible to be done.");
    }
  }
  EXPECT_EQ(layer_.DoFreeSpace("/"), 0);
  EXPECT_TRUE(layer_.DoIsWritable());
}

TEST_F(LayerTest, SeekBeforeTheStartThroughTheStream) {
  TVirtualLayer_Stream stream(layer_, "/A", kOpenCreate);
  ASSERT_EQ(stream.Write("abc", 3), 3);
  try {
    // The position after the write is 3, and 3 - 4 = -1 lies before the start.
    stream.Seek(-4, base::SeekOrigin::kCurrent);
    FAIL() << "no error";
  } catch (const StreamError& e) {
    EXPECT_EQ(std::string(e.what()), "Trying to move to before beginning of stream.");
  }
  stream.Close();
}

TEST_F(LayerTest, ListingAndExistence) {
  Create("/M", Pattern(10));
  Create("/Z", Pattern(5000));
  Create("/A", Pattern(30));
  auto all = layer_.ListFolder("/", "*");
  ASSERT_EQ(all->items().size(), 3u);
  // Pre-order from the root's child: M, then its left tree (Z), then its right tree (A).
  const char* order[] = {"M", "Z", "A"};
  const int64_t sizes[] = {10, 5000, 30};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(all->items()[i].name, order[i]);
    EXPECT_EQ(all->items()[i].size, sizes[i]);
    EXPECT_FALSE(all->items()[i].is_folder);
  }
  // The mask matches all three because each name is exactly one character long.
  EXPECT_EQ(layer_.ListFolder("/", "?")->items().size(), 3u);
  EXPECT_EQ(layer_.ListFolder("/", "Z*")->items().size(), 1u);
  EXPECT_TRUE(layer_.EntryExists("/Z"));
  EXPECT_FALSE(layer_.EntryExists("/z"));
  EXPECT_FALSE(layer_.EntryExists("/Y"));
}

TEST(EmptyListingTest, OnlyTheRoot) {
  base::MemoryStream file;
  TVirtualLayer_OLE layer(file);
  layer.CreateEmptyContainer();
  // The root is the folder being listed and does not appear as an item.
  EXPECT_TRUE(layer.ListFolder("/", "*")->items().empty());
}

TEST(MaskTest, Matches) {
  struct Case {
    const char* mask;
    const char* name;
    bool match;
  };
  // A mask must cover the whole name, so "Work" does not match "Workbook". A star also matches
  // nothing at all, a question mark needs exactly one character, and letter case counts.
  const Case cases[] = {
      {"*", "", true},
      {"*", "Workbook", true},
      {"Work*", "Workbook", true},
      {"*book", "Workbook", true},
      {"W?rkbook", "Workbook", true},
      {"W*k", "Workbook", true},
      {"Workbook", "workbook", false},
      {"?", "", false},
      {"*x*", "Workbook", false},
      {"Work", "Workbook", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TMaskFile(c.mask).Matches(c.name), c.match) << c.mask << " / " << c.name;
  }
}

TEST(DirectoryLoadTest, StopsAtTheFirstEntryWithoutName) {
  base::MemoryStream file;
  {
    TVirtualLayer_OLE layer(file);
    layer.CreateEmptyContainer();
    for (const char* path : {"/A", "/B"}) {
      TVirtualLayer_Stream stream(layer, path, kOpenCreate);
      stream.Write("x", 1);
      stream.Close();
    }
    // The container is closed before its bytes are taken, so the loads below read a finished file.
    layer.CloseContainer();
  }
  Bytes bytes = file.Bytes();
  // The untouched copy is the control: root, "A" and "B" load as three entries, so the count of
  // two below comes from the changed length alone.
  auto intact = StreamOf(bytes);
  TVirtualLayer_OLE full(*intact);
  ASSERT_TRUE(full.DoLoadMedia());
  EXPECT_EQ(full.directory().size(), 3u);
  // The directory starts in sector 1 and "B" is its entry 2, so the field lies at 1024 + 256 + 64
  // = 1344.
  Put16(bytes, SectorAt(1) + 2 * 128 + 0x40, 0);  // "B" loses its name length
  auto cut = StreamOf(bytes);
  TVirtualLayer_OLE partial(*cut);
  ASSERT_TRUE(partial.DoLoadMedia());
  EXPECT_EQ(partial.directory().size(), 2u);
}

TEST(CopyEntryTest, CopiesIntoANewEntryAndMoveCannotDelete) {
  base::MemoryStream file;
  TVirtualLayer_OLE layer(file);
  layer.CreateEmptyContainer();
  const Bytes data = Pattern(5000);
  {
    TVirtualLayer_Stream stream(layer, "/A", kOpenCreate);
    ASSERT_EQ(stream.Write(data.data(), 5000), 5000);
    stream.Close();
  }
  ASSERT_TRUE(layer.CopyEntry("/A", "/B"));
  {
    TVirtualLayer_Stream copy(layer, "/B", kOpenReadOnly);
    Bytes out(5000);
    ASSERT_EQ(copy.Read(out.data(), 5000), 5000);
    EXPECT_EQ(out, data);
    copy.Close();
  }
  // A missing source is reported by the return value, not by an exception.
  EXPECT_FALSE(layer.CopyEntry("/Missing", "/C"));
  // A move has to delete its source, and deleting is unsupported, so the error comes out of the
  // move as well.
  EXPECT_THROW(layer.MoveEntry("/A", "/D"), GeneralError);
}

}  // namespace
}  // namespace quarrymint::compound::testing
