/*
 * Serves paths and open entries over a seekable file, with a compound file as the concrete layer.
 * A path goes through Resolve to the layer that serves it; the handle remembers that layer, so
 * reads, writes and seeks reach its Do... methods without another lookup. The compound layer keeps
 * the directory in memory and leaves sector work to the FAT engine. Closing an entry copies its
 * start sector and size into that directory, and closing the container writes the directory out.
 * The order is therefore load or create, open, write, close the entries, close the container.
 */
#include "compound/virtual_layer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/utf.h"
#include "compound/errors.h"

namespace quarrymint::compound {
namespace {

constexpr char kNotPossible[] = "Not implemented or not possible to be done.";
constexpr int64_t kCopyPiece = 1024;

// Empty parts are dropped, so "/a//b/" gives "a" and "b", while "/" gives an empty list, which
// FindEntryByPath takes as the root.
std::vector<std::string> SplitNames(const std::string& path) {
  std::vector<std::string> names;
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    if (end > begin) names.push_back(path.substr(begin, end - begin));
    begin = end + 1;
  }
  return names;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TMaskFile

bool TMaskFile::Matches(const std::string& name) const {
  // Greedy match with one backtrack point per "*".
  size_t m = 0, n = 0, star = std::string::npos, resume = 0;
  // Mask "a*c" on "abcbc": "a" matches, the star starts with an empty run at position 1 and grows
  // past "b". The "c" at 2 uses up the mask too early, so the run grows again until "c" matches at
  // 4, the end of the name.
  while (n < name.size()) {
    if (m < mask_.size() && (mask_[m] == '?' || mask_[m] == name[n])) {
      ++m;
      ++n;
    } else if (m < mask_.size() && mask_[m] == '*') {
      star = m++;
      resume = n;
    } else if (star != std::string::npos) {
      // On a mismatch the latest star takes one more character and matching restarts behind it.
      // Earlier stars need no retry, since the latest one can absorb whatever they would have
      // taken.
      m = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (m < mask_.size() && mask_[m] == '*') ++m;
  // The name is used up here; a mask character left over after the trailing stars still needs
  // something to match, so the result is false.
  return m == mask_.size();
}

// ---------------------------------------------------------------------------------------------
// TVirtualLayer

TVirtualLayer::TVirtualLayer(base::Stream& file) : file_(file) { file_.SetPosition(0); }

TVirtualLayer::~TVirtualLayer() {
  // Layers go in reverse table order, and BeforeUnmount runs while the attached layer is still
  // whole, because its own override could no longer be reached once it is destroyed.
  for (auto it = mount_table_.rbegin(); it != mount_table_.rend(); ++it) {
    it->layer->BeforeUnmount();
    it->layer.reset();
  }
}

// The match must end at a path boundary: mount "/a" holds "/a" and "/a/b" but not "/ab". The first
// hit in table order wins, so with nested mounts the order of the table decides.
int64_t TVirtualLayer::FindMount(const std::string& path) {
  for (size_t i = 0; i < mount_table_.size(); ++i) {
    const std::string& mount = mount_table_[i].path;
    if (path.compare(0, mount.size(), mount) == 0 &&
        (path.size() == mount.size() || path[mount.size()] == '/' || mount.ends_with('/'))) {
      return static_cast<int64_t>(i);
    }
  }
  return -1;
}

std::pair<TVirtualLayer*, std::string> TVirtualLayer::Resolve(const std::string& path) {
  // The lock covers the table lookup alone. The Do... operation that follows runs after Unlock, so
  // it is not serialised by this lock.
  Lock();
  const int64_t i = FindMount(path);
  std::pair<TVirtualLayer*, std::string> result{this, path};
  if (i >= 0) {
    const TVirtualMountPoint& mount = mount_table_[static_cast<size_t>(i)];
    // The attached layer gets a path that starts with "/": under mount "/m", "/m/x" becomes "/x"
    // and "/m" becomes "/"; under mount "/m/", the remainder "x" gets its slash back.
    std::string rest = path.substr(mount.path.size());
    if (rest.empty() || rest[0] != '/') rest.insert(rest.begin(), '/');
    result = {mount.layer.get(), rest};
  }
  Unlock();
  return result;
}

TVirtualLayer* TVirtualLayer::Topmost() {
  TVirtualLayer* layer = this;
  while (layer->parent_ != nullptr) layer = layer->parent_;
  return layer;
}

std::unique_ptr<TVirtualLayer_Stream> TVirtualLayer::NewStream(const std::string& path,
                                                               uint16_t mode) {
  // The stream's constructor raises StreamError when OpenEntry gives no handle; here that turns
  // into nullptr, as does a StreamError raised during the opening itself.
  try {
    return std::make_unique<TVirtualLayer_Stream>(*this, path, mode);
  } catch (const StreamError&) {
    return nullptr;
  }
}

std::unique_ptr<TVirtualEntryHandle> TVirtualLayer::OpenEntry(const std::string& path,
                                                              uint16_t mode) {
  auto [layer, rest] = Resolve(path);
  const int64_t handle = layer->DoOpenEntry(rest, mode);
  // A layer reports a failed open as 0, so a valid handle must never be 0; TVirtualLayer_OLE
  // ensures this by returning table index + 1.
  if (handle == 0) return nullptr;
  auto result = std::make_unique<TVirtualEntryHandle>();
  result->layer = layer;
  result->handle = handle;
  return result;
}

// The handle is taken by value, so it is gone afterwards even when the close returns false or
// raises, and the caller cannot try again with it.
bool TVirtualLayer::CloseEntry(std::unique_ptr<TVirtualEntryHandle> handle) {
  if (!handle) return false;
  return handle->layer->DoCloseEntry(handle->handle);
}

void TVirtualLayer::ReleaseEntry(std::unique_ptr<TVirtualEntryHandle> handle) {
  if (handle) handle->layer->DoReleaseEntry(handle->handle);
}

int64_t TVirtualLayer::ReadEntry(const TVirtualEntryHandle& handle, void* buffer, int64_t count) {
  return handle.layer->DoReadEntry(handle.handle, buffer, count);
}

int64_t TVirtualLayer::WriteEntry(const TVirtualEntryHandle& handle, const void* buffer,
                                  int64_t count) {
  return handle.layer->DoWriteEntry(handle.handle, buffer, count);
}

int64_t TVirtualLayer::SeekEntry(const TVirtualEntryHandle& handle, int origin, int64_t offset) {
  return handle.layer->DoSeekEntry(handle.handle, origin, offset);
}

int64_t TVirtualLayer::EntrySize(const TVirtualEntryHandle& handle) {
  return handle.layer->DoEntrySize(handle.handle);
}

std::unique_ptr<TVirtualLayer_FolderList> TVirtualLayer::ListFolder(const std::string& path,
                                                                    const std::string& mask) {
  auto [layer, rest] = Resolve(path);
  std::unique_ptr<TVirtualLayer_FolderList> list = layer->DoListFolder(rest, mask);
  if (layer != this) return list;
  // Attached layers show as folders of this one.
  const std::string prefix = path.ends_with('/') ? path : path + "/";
  // Direct children alone are added: listing "/a" gives the prefix "/a/", so a mount at "/a/b"
  // shows as folder "b", while one at "/a/b/c" is left out because of its further slash.
  for (const TVirtualMountPoint& mount : mount_table_) {
    if (mount.path.size() > prefix.size() && mount.path.compare(0, prefix.size(), prefix) == 0 &&
        mount.path.find('/', prefix.size()) == std::string::npos) {
      list->Add({mount.path.substr(prefix.size()), 0, true});
    }
  }
  if (parent_ != nullptr) {
    const auto& items = list->items();
    const bool has_up =
        std::any_of(items.begin(), items.end(), [](const auto& item) { return item.name == ".."; });
    // The check avoids a second ".." when the layer's own listing already supplied one; the added
    // item goes to the front of the list.
    if (!has_up) list->AddFront({"..", 0, true});
  }
  return list;
}

bool TVirtualLayer::DeleteEntry(const std::string& path) {
  auto [layer, rest] = Resolve(path);
  return layer->DoDeleteEntry(rest);
}

bool TVirtualLayer::DoLoadMedia() { return true; }

bool TVirtualLayer::CopyEntry(const std::string& source, const std::string& target) {
  TVirtualLayer* top = Topmost();
  std::unique_ptr<TVirtualEntryHandle> from = top->OpenEntry(source, kOpenReadOnly);
  if (!from) return false;
  std::unique_ptr<TVirtualEntryHandle> to = top->OpenEntry(target, kOpenCreate);
  if (!to) {
    top->CloseEntry(std::move(from));
    return false;
  }
  // The seek to the end returns the length of the open stream, and the seek back to 0 must follow
  // before the first read. A negative result, as from an invalid handle, makes the copy fail
  // without moving data.
  const int64_t size = top->SeekEntry(*from, 2, 0);
  top->SeekEntry(*from, 0, 0);
  std::array<uint8_t, kCopyPiece> piece;
  bool ok = size >= 0;
  for (int64_t left = size; ok && left > 0;) {
    // A source of 2500 bytes goes over in pieces of 1024, 1024 and 452. An empty source skips the
    // loop and still succeeds, leaving an empty target.
    const int64_t n = std::min(left, kCopyPiece);
    ok = top->ReadEntry(*from, piece.data(), n) == n && top->WriteEntry(*to, piece.data(), n) == n;
    left -= n;
  }
  // Both closes run before their results are combined; calling them inside the return expression
  // would skip the later ones after a first failure and leave entries open.
  const bool closed_from = top->CloseEntry(std::move(from));
  const bool closed_to = top->CloseEntry(std::move(to));
  return ok && closed_from && closed_to;
}

bool TVirtualLayer::MoveEntry(const std::string& source, const std::string& target) {
  if (CopyEntry(source, target)) return DeleteEntry(source);
  DeleteEntry(target);
  return false;
}

// Calls climb to the topmost layer, so layers joined by parent_ share one mutex. It is recursive:
// the holding thread may lock again, but needs a matching Unlock for each Lock.
void TVirtualLayer::Lock() {
  if (parent_ != nullptr) {
    parent_->Lock();
  } else {
    lock_.lock();
  }
}

void TVirtualLayer::Unlock() {
  if (parent_ != nullptr) {
    parent_->Unlock();
  } else {
    lock_.unlock();
  }
}

bool TVirtualLayer::EntryExists(const std::string& path) {
  const auto [folder, name] = TVirtualLayer_OLE::SplitEntryPath(path);
  if (name.empty()) return false;
  // The name serves as the mask, so a "*" or "?" in it can match other names, and ListFolder adds
  // mounts and ".." without applying the mask. The exact comparison below sorts those out.
  std::unique_ptr<TVirtualLayer_FolderList> list = ListFolder(folder, name);
  if (!list) return false;
  const auto& items = list->items();
  return std::any_of(items.begin(), items.end(),
                     [&](const TVirtualLayer_Item& item) { return item.name == name; });
}

bool TVirtualLayer::MoveAcrossMounts(const std::string& source, const std::string& target) {
  Lock();
  const int64_t from = FindMount(source);
  const int64_t to = FindMount(target);
  Unlock();
  // Both paths must lie under a mount; a path that this layer serves itself gives false and
  // nothing is moved.
  if (from < 0 || to < 0) return false;
  if (from == to) {
    const TVirtualMountPoint& mount = mount_table_[static_cast<size_t>(from)];
    return mount.layer->MoveEntry(Resolve(source).second, Resolve(target).second);
  }
  return MoveEntry(source, target);
}

bool TVirtualLayer::CopyAcrossMounts(const std::string& source, const std::string& target) {
  Lock();
  const int64_t from = FindMount(source);
  const int64_t to = FindMount(target);
  Unlock();
  if (from < 0 || to < 0) return false;
  if (from == to) {
    const TVirtualMountPoint& mount = mount_table_[static_cast<size_t>(from)];
    return mount.layer->CopyEntry(Resolve(source).second, Resolve(target).second);
  }
  return CopyEntry(source, target);
}

void TVirtualLayer::BeforeUnmount() {}

// ---------------------------------------------------------------------------------------------
// TVirtualLayer_OLE

TVirtualLayer_OLE::TVirtualLayer_OLE(base::Stream& file)
    : TVirtualLayer(file), fat_(std::make_unique<TFATIndirect>(file)) {}

TVirtualLayer_OLE::~TVirtualLayer_OLE() = default;

void TVirtualLayer_OLE::CreateEmptyContainer() {
  fat_->OpenContainer(true);
  fat_->CloseContainer();
  // The container is written out, then read back through a fresh engine, so a new file is loaded
  // the same way as an existing one. A reference taken from fat() before this call dangles
  // afterwards.
  fat_ = std::make_unique<TFATIndirect>(file());
  DoLoadMedia();
}

void TVirtualLayer_OLE::CloseContainer() {
  // An unchanged container goes straight to the engine's close, so its directory is not written
  // again.
  if (fat_->modified()) {
    TWCBFStreamDescriptor& mini = fat_->mini_stream_descriptor();
    // The root entry, at index 0, carries the start and size of the mini stream. Entries closed
    // earlier may have moved or grown it, so this must come before the directory is serialised.
    directory_.at(0).starting_sector = mini.start_sector;
    directory_[0].size_low = static_cast<uint32_t>(mini.size);
    TWCBFStreamDescriptor& dir = fat_->directory_descriptor();
    fat_->SeekStreamData(dir, 0, 0);
    // The whole directory, then one unused entry that ends it for readers that stop at an entry
    // without a name. The places after it keep the unused entries that creating the container
    // wrote to the end of the directory's sector.
    std::vector<uint8_t> bytes((directory_.size() + 1) * kDirectoryEntrySize);
    for (size_t i = 0; i < directory_.size(); ++i) {
      directory_[i].Serialize(bytes.data() + i * kDirectoryEntrySize);
    }
    TWCBFStructuredStorageDirectoryEntry().Serialize(bytes.data() +
                                                     directory_.size() * kDirectoryEntrySize);
    // The bound includes directory_.size() itself, the closing unused entry. Three entries thus
    // give four writes of 128 bytes, exactly one 512-byte sector.
    for (size_t i = 0; i <= directory_.size(); ++i) {
      const int64_t n =
          fat_->WriteStreamData(dir, bytes.data() + i * kDirectoryEntrySize, kDirectoryEntrySize);
      if (n != kDirectoryEntrySize) {
        throw StreamError("Compound file write cut short: directory entry " + std::to_string(i) +
                          " not written");
      }
    }
    // Regular streams may end with a surplus chained sector; the FAT is final only now.
    for (const TWCBFStructuredStorageDirectoryEntry& entry : directory_) {
      // The size tells which kind of chain starting_sector belongs to; a mini-sized stream counts
      // in mini sectors and must not be cut through the regular FAT.
      if (entry.object_type == kTypeStream && !fat_->IsMiniSize(entry.size_low)) {
        fat_->CutSurplusSector(entry.starting_sector, entry.size_low);
      }
    }
  }
  fat_->CloseContainer();
}

bool TVirtualLayer_OLE::DoLoadMedia() {
  if (!fat_->OpenContainer(false)) return false;
  // Handles are positions in this table, so a reload invalidates those given out before.
  open_streams_.clear();
  directory_.clear();
  // The directory stream holds slot 0 with index 0 instead of -1, so the search for a free slot in
  // DoOpenEntry passes over it and the first opened entry gets handle 2.
  TWCBFOpenStream& first = open_streams_.emplace_back();
  first.directory_index = 0;
  first.descriptor = fat_->directory_descriptor().CopyChainState();
  TWCBFStreamDescriptor& dir = open_streams_[0].descriptor;
  uint8_t bytes[kDirectoryEntrySize];
  // Loading ends at a short read or at the first entry with name length 0, which is how the
  // closing entry written by CloseContainer looks when read back.
  while (fat_->ReadStreamData(dir, bytes, kDirectoryEntrySize) == kDirectoryEntrySize) {
    TWCBFStructuredStorageDirectoryEntry entry = TWCBFStructuredStorageDirectoryEntry::Parse(bytes);
    if (entry.name_length == 0) break;
    directory_.push_back(entry);
  }
  return !directory_.empty();
}

// "/a/b" splits into "/a/" and "b". Without a slash the whole path is the folder and the name is
// empty, which EntryExists and the create branch of DoOpenEntry turn down.
std::pair<std::string, std::string> TVirtualLayer_OLE::SplitEntryPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {path, std::string()};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

int64_t TVirtualLayer_OLE::FindEntryByPath(const std::string& path) const {
  // With the root alone there is nothing to find, and even "/" gives -1; DoOpenEntry therefore
  // handles the root folder separately when it creates the first stream.
  if (directory_.size() <= 1) return -1;
  int64_t current = 0;
  // For "/a/b" the search starts in the root's child tree for "a", then goes on in the child tree
  // of "a" for "b". A missing or out-of-range child ends it with -1.
  for (const std::string& name : SplitNames(path)) {
    const uint32_t child = directory_[static_cast<size_t>(current)].child;
    if (child == kNoStream || child >= directory_.size()) return -1;
    current = SearchSiblingTree(base::Utf8ToUtf16(name), child);
    if (current < 0) return -1;
  }
  return current;
}

int64_t TVirtualLayer_OLE::SearchSiblingTree(const std::u16string& name, int64_t index) const {
  // Depth-first over the whole tree; the visit budget stops a damaged tree that loops.
  std::vector<int64_t> pending{index};
  // A sound tree needs at most one visit per entry, so the limit, 12 for 5 entries, does not cut
  // its search short.
  size_t budget = directory_.size() * 2 + 2;
  while (!pending.empty() && budget-- > 0) {
    const int64_t i = pending.back();
    pending.pop_back();
    if (i < 0 || i >= static_cast<int64_t>(directory_.size())) continue;
    const TWCBFStructuredStorageDirectoryEntry& entry = directory_[static_cast<size_t>(i)];
    // Names are compared exactly, including case. Both siblings are followed whatever the
    // comparison gives, so the search does not depend on how the tree is ordered.
    if (entry.object_type != kTypeUnallocated && entry.Name() == name) return i;
    if (entry.right_sibling != kNoStream) pending.push_back(entry.right_sibling);
    if (entry.left_sibling != kNoStream) pending.push_back(entry.left_sibling);
  }
  return -1;
}

int64_t TVirtualLayer_OLE::AllocateDirectoryEntry(uint8_t type) {
  auto it = std::find_if(directory_.begin(), directory_.end(),
                         [](const auto& e) { return e.object_type == kTypeUnallocated; });
  if (it == directory_.end()) {
    // Growing the vector may move its storage, so the iterator is taken again. References into
    // directory_ that a caller took before this call go stale as well.
    directory_.emplace_back();
    it = directory_.end() - 1;
  }
  TWCBFStructuredStorageDirectoryEntry& entry = *it;
  entry = TWCBFStructuredStorageDirectoryEntry();
  entry.object_type = type;
  // The default of 0 would be a real sector number; this marks an entry that has no data yet.
  entry.starting_sector = kEndOfChain;
  entry.colour = kColourBlack;
  // Two bytes stand for an empty name with its zero unit. A length of 0 would make DoLoadMedia
  // stop at this entry.
  entry.name_length = 2;
  entry.child = kNoStream;
  entry.left_sibling = kNoStream;
  entry.right_sibling = kNoStream;
  return it - directory_.begin();
}

void TVirtualLayer_OLE::InsertIntoSiblingTree(int64_t new_entry, int64_t node) {
  const std::u16string name = directory_[static_cast<size_t>(new_entry)].Name();
  // A descent without loops passes each entry at most once, so using up size + 1 steps proves that
  // the links form a cycle.
  for (size_t budget = directory_.size() + 1; budget > 0; --budget) {
    TWCBFStructuredStorageDirectoryEntry& at = directory_[static_cast<size_t>(node)];
    uint32_t& link = name > at.Name() ? at.left_sibling : at.right_sibling;
    // A link beyond the directory counts as empty and is overwritten, which also keeps the next
    // step's index in range. The new entry is hung in as a leaf; no rebalancing takes place.
    if (link == kNoStream || link >= directory_.size()) {
      link = static_cast<uint32_t>(new_entry);
      return;
    }
    node = link;
  }
  throw GeneralError("Damaged directory: sibling tree loops");
}

int64_t TVirtualLayer_OLE::DoOpenEntry(const std::string& path, uint16_t mode) {
  int64_t index = FindEntryByPath(path);
  if (index == -1 && mode != kOpenCreate) return 0;
  // Only streams open as streams: the root and storages hold no bytes of their own here.
  if (index != -1 && directory_[static_cast<size_t>(index)].object_type != kTypeStream) return 0;
  if (mode == kOpenCreate) {
    fat_->set_modified();
    if (index != -1) {
      TWCBFStructuredStorageDirectoryEntry& entry = directory_[static_cast<size_t>(index)];
      // Opening for creation empties an existing stream. The old size decides which table its
      // chain is in, so the chain has to be freed before size_low becomes 0.
      if (fat_->IsMiniSize(entry.size_low)) {
        fat_->FreeMiniChain(entry.starting_sector, kFreeSect);
      } else {
        fat_->FreeChain(entry.starting_sector, kFreeSect);
      }
      entry.starting_sector = kEndOfChain;
      entry.size_low = 0;
    } else {
      const auto [folder, name] = SplitEntryPath(path);
      // The folder must exist before anything changes; "/" is the root even while the directory
      // holds nothing else.
      const int64_t parent = SplitNames(folder).empty() ? 0 : FindEntryByPath(folder);
      if (parent < 0 || name.empty()) return 0;
      index = AllocateDirectoryEntry(kTypeStream);
      directory_[static_cast<size_t>(index)].SetName(base::Utf8ToUtf16(name));
      // Taken after AllocateDirectoryEntry on purpose: that call may move the vector, and an
      // earlier reference would then dangle.
      TWCBFStructuredStorageDirectoryEntry& folder_entry = directory_[static_cast<size_t>(parent)];
      if (folder_entry.child == kNoStream) {
        folder_entry.child = static_cast<uint32_t>(index);
      } else {
        InsertIntoSiblingTree(index, folder_entry.child);
      }
    }
  }
  const TWCBFStructuredStorageDirectoryEntry& entry = directory_[static_cast<size_t>(index)];
  TWCBFOpenStream element;
  element.directory_index = index;
  fat_->OpenDescriptor(entry.starting_sector, mode, element.descriptor, entry.size_low);
  // Slots of closed entries are reused before the table grows. In both cases the handle is the
  // slot's index + 1, so reuse of slot 3 gives handle 4.
  auto free = std::find_if(open_streams_.begin(), open_streams_.end(),
                           [](const TWCBFOpenStream& e) { return e.directory_index == -1; });
  if (free == open_streams_.end()) {
    open_streams_.push_back(std::move(element));
    return static_cast<int64_t>(open_streams_.size());
  }
  *free = std::move(element);
  return (free - open_streams_.begin()) + 1;
}

// Gives nullptr for a handle of 0, one past the table or one whose slot is free. The pointer lasts
// until the table next grows, so it should not be kept across DoOpenEntry.
TWCBFOpenStream* TVirtualLayer_OLE::Element(int64_t handle) {
  const int64_t i = handle - 1;
  if (i < 0 || i >= static_cast<int64_t>(open_streams_.size())) return nullptr;
  TWCBFOpenStream& element = open_streams_[static_cast<size_t>(i)];
  return element.directory_index < 0 ? nullptr : &element;
}

// The slot is marked free and not erased, because erasing would shift later elements and make
// their handles name other streams.
void TVirtualLayer_OLE::FreeElement(TWCBFOpenStream& element) {
  element.directory_index = -1;
  element.descriptor = TWCBFStreamDescriptor();
  element.descriptor.start_sector = kEndOfChain;
  element.descriptor.current_sector = kEndOfChain;
}

bool TVirtualLayer_OLE::DoCloseEntry(int64_t handle) {
  TWCBFOpenStream* element = Element(handle);
  if (element == nullptr) return false;
  // This must come first: closing stores a changed small stream, and the start sector and size
  // copied below are those that hold afterwards. They reach the file when CloseContainer writes
  // the directory.
  fat_->CloseDescriptor(element->descriptor);
  TWCBFStructuredStorageDirectoryEntry& entry =
      directory_.at(static_cast<size_t>(element->directory_index));
  entry.starting_sector = element->descriptor.start_sector;
  entry.size_low = static_cast<uint32_t>(element->descriptor.size);
  FreeElement(*element);
  return true;
}

void TVirtualLayer_OLE::DoReleaseEntry(int64_t handle) {
  TWCBFOpenStream* element = Element(handle);
  // The directory entry keeps its earlier start sector and size, since nothing is copied back from
  // the descriptor.
  if (element != nullptr) FreeElement(*element);
}

std::unique_ptr<TVirtualLayer_FolderList> TVirtualLayer_OLE::DoListFolder(const std::string& path,
                                                                          const std::string& mask) {
  auto list = std::make_unique<TVirtualLayer_FolderList>(path);
  const int64_t folder = FindEntryByPath(path);
  // An unknown folder gives an empty list, not nullptr, so a caller cannot tell it from a folder
  // without entries.
  if (folder < 0) return list;
  const uint32_t child = directory_[static_cast<size_t>(folder)].child;
  if (child == kNoStream) return list;
  const TMaskFile matcher(mask);
  // Pre-order: the entry, its left sibling's tree, then its right sibling's tree.
  std::vector<uint32_t> pending{child};
  size_t budget = directory_.size() * 2 + 2;
  while (!pending.empty() && budget-- > 0) {
    const uint32_t i = pending.back();
    pending.pop_back();
    if (i >= directory_.size()) continue;
    const TWCBFStructuredStorageDirectoryEntry& entry = directory_[i];
    const std::string name = base::Utf16ToUtf8(entry.Name());
    if (matcher.Matches(name)) {
      const bool is_folder = entry.object_type == kTypeStorage;
      list->Add({name, is_folder ? 0 : static_cast<int64_t>(entry.size_low), is_folder});
    }
    // The right sibling is pushed first because the last one pushed is taken first, which puts the
    // left tree ahead in the listing. Siblings are followed even when the entry's own name fails
    // the mask.
    if (entry.right_sibling != kNoStream) pending.push_back(entry.right_sibling);
    if (entry.left_sibling != kNoStream) pending.push_back(entry.left_sibling);
  }
  return list;
}

int64_t TVirtualLayer_OLE::DoSeekEntry(int64_t handle, int origin, int64_t offset) {
  TWCBFOpenStream* element = Element(handle);
  // A negative result marks a bad handle, since 0 is a valid position; the read and write
  // operations below report 0 bytes instead, which callers see as a short transfer.
  if (element == nullptr) return -1;
  return fat_->SeekStreamData(element->descriptor, origin, offset);
}

int64_t TVirtualLayer_OLE::DoReadEntry(int64_t handle, void* buffer, int64_t count) {
  TWCBFOpenStream* element = Element(handle);
  if (element == nullptr) return 0;
  return fat_->ReadStreamData(element->descriptor, buffer, count);
}

int64_t TVirtualLayer_OLE::DoWriteEntry(int64_t handle, const void* buffer, int64_t count) {
  TWCBFOpenStream* element = Element(handle);
  if (element == nullptr) return 0;
  return fat_->WriteStreamData(element->descriptor, buffer, count);
}

int64_t TVirtualLayer_OLE::DoEntrySize(int64_t handle) {
  TWCBFOpenStream* element = Element(handle);
  if (element == nullptr) return 0;
  return directory_.at(static_cast<size_t>(element->directory_index)).size_low;
}

bool TVirtualLayer_OLE::DoTruncateEntry(const std::string&, int64_t) {
  throw GeneralError(kNotPossible);
}
bool TVirtualLayer_OLE::DoDeleteEntry(const std::string&) { throw GeneralError(kNotPossible); }
bool TVirtualLayer_OLE::DoMakeFolder(const std::string&) { throw GeneralError(kNotPossible); }
bool TVirtualLayer_OLE::DoRemoveFolder(const std::string&) { throw GeneralError(kNotPossible); }
int64_t TVirtualLayer_OLE::DoFreeSpace(const std::string&) { return 0; }
bool TVirtualLayer_OLE::DoIsWritable() { return true; }

// ---------------------------------------------------------------------------------------------
// TVirtualLayer_Stream

TVirtualLayer_Stream::TVirtualLayer_Stream(TVirtualLayer& layer, const std::string& path,
                                           uint16_t mode)
    : layer_(layer), handle_(layer.OpenEntry(path, mode)) {
  // A raising constructor means the destructor does not run, which loses nothing here because
  // there is no handle to release.
  if (!handle_) throw StreamError("Unable to open " + path);
  path_ = path;
}

TVirtualLayer_Stream::~TVirtualLayer_Stream() {
  // Releasing instead of closing keeps the destructor from storing data, so a stream whose changes
  // matter needs Close() first.
  if (handle_) layer_.ReleaseEntry(std::move(handle_));
}

void TVirtualLayer_Stream::Close() {
  if (!handle_) return;
  // Moving the handle out leaves handle_ empty even if the close fails, so a repeated Close()
  // returns at once and the destructor has nothing left to release.
  if (!layer_.CloseEntry(std::move(handle_))) {
    throw StreamError("Unable to close " + path_);
  }
}

const TVirtualEntryHandle& TVirtualLayer_Stream::Handle() const {
  // Reads, writes and seeks fetch the handle here, so using the stream after Close() raises
  // instead of dereferencing a null pointer.
  if (!handle_) throw StreamError("Stream " + path_ + " is closed");
  return *handle_;
}

int64_t TVirtualLayer_Stream::Read(void* buffer, int64_t count) {
  return layer_.ReadEntry(Handle(), buffer, count);
}

int64_t TVirtualLayer_Stream::Write(const void* buffer, int64_t count) {
  return layer_.WriteEntry(Handle(), buffer, count);
}

int64_t TVirtualLayer_Stream::Seek(int64_t offset, base::SeekOrigin origin) {
  // The arguments swap places, and the origin passes as its plain number. The values of SeekOrigin
  // must therefore agree with the codes SeekEntry takes, where CopyEntry uses 0 for the start and
  // 2 for the end.
  return layer_.SeekEntry(Handle(), static_cast<int>(origin), offset);
}

}  // namespace quarrymint::compound
