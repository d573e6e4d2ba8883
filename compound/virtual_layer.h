#ifndef QUARRYMINT_COMPOUND_VIRTUAL_LAYER_H_
#define QUARRYMINT_COMPOUND_VIRTUAL_LAYER_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/stream.h"
#include "compound/fat_indirect.h"
#include "compound/records.h"

namespace quarrymint::compound {

class TVirtualLayer;
class TVirtualLayer_Stream;

// An open entry: the layer that opened it and that layer's own handle (never 0).
struct TVirtualEntryHandle {
  TVirtualLayer* layer = nullptr;
  int64_t handle = 0;
};

// A layer attached under a path of another layer.
struct TVirtualMountPoint {
  std::string path;
  std::unique_ptr<TVirtualLayer> layer;
};

// One item of a folder listing.
struct TVirtualLayer_Item {
  std::string name;
  int64_t size = 0;
  bool is_folder = false;
};

// The items found in one folder, in listing order.
class TVirtualLayer_FolderList {
 public:
  explicit TVirtualLayer_FolderList(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }
  const std::vector<TVirtualLayer_Item>& items() const { return items_; }
  void Add(TVirtualLayer_Item item) { items_.push_back(std::move(item)); }
  void AddFront(TVirtualLayer_Item item) { items_.insert(items_.begin(), std::move(item)); }

 private:
  std::string path_;
  std::vector<TVirtualLayer_Item> items_;
};

// A file-name mask: "*" matches any run of characters, "?" any single character, everything
// else itself (case-sensitively).
class TMaskFile {
 public:
  explicit TMaskFile(std::string mask) : mask_(std::move(mask)) {}
  bool Matches(const std::string& name) const;

 private:
  std::string mask_;
};

// An abstract file layer over one seekable file stream, addressed by slash-separated paths and
// opened entries. Every path operation first looks the path up in the mount table and forwards it
// to an attached layer on a hit; otherwise it runs this layer's own Do... operation.
//
// Entries are closed explicitly (CloseEntry, TVirtualLayer_Stream::Close); ReleaseEntry and the
// destructors only drop state and never write.
class TVirtualLayer {
 public:
  // Stores `file`, which must outlive the layer, and sets its position to 0.
  explicit TVirtualLayer(base::Stream& file);
  virtual ~TVirtualLayer();

  TVirtualLayer(const TVirtualLayer&) = delete;
  TVirtualLayer& operator=(const TVirtualLayer&) = delete;

  // A stream on the entry, or nullptr when opening it raises a StreamError (other errors
  // propagate).
  std::unique_ptr<TVirtualLayer_Stream> NewStream(const std::string& path, uint16_t mode);
  // nullptr when the layer gives no handle.
  std::unique_ptr<TVirtualEntryHandle> OpenEntry(const std::string& path, uint16_t mode);
  // Closes the entry (storing what it holds) and consumes the handle.
  bool CloseEntry(std::unique_ptr<TVirtualEntryHandle> handle);
  // Drops the entry's open state without storing anything.
  void ReleaseEntry(std::unique_ptr<TVirtualEntryHandle> handle);
  int64_t ReadEntry(const TVirtualEntryHandle& handle, void* buffer, int64_t count);
  int64_t WriteEntry(const TVirtualEntryHandle& handle, const void* buffer, int64_t count);
  int64_t SeekEntry(const TVirtualEntryHandle& handle, int origin, int64_t offset);
  int64_t EntrySize(const TVirtualEntryHandle& handle);
  std::unique_ptr<TVirtualLayer_FolderList> ListFolder(const std::string& path,
                                                       const std::string& mask);
  bool DeleteEntry(const std::string& path);

  // Reads the medium; true when it holds a usable container.
  virtual bool DoLoadMedia();
  virtual int64_t DoOpenEntry(const std::string& path, uint16_t mode) = 0;
  virtual bool DoCloseEntry(int64_t handle) = 0;
  virtual std::unique_ptr<TVirtualLayer_FolderList> DoListFolder(const std::string& path,
                                                                 const std::string& mask) = 0;
  virtual int64_t DoSeekEntry(int64_t handle, int origin, int64_t offset) = 0;
  virtual int64_t DoReadEntry(int64_t handle, void* buffer, int64_t count) = 0;
  virtual int64_t DoWriteEntry(int64_t handle, const void* buffer, int64_t count) = 0;
  virtual int64_t DoEntrySize(int64_t handle) = 0;
  virtual bool DoTruncateEntry(const std::string& path, int64_t size) = 0;
  virtual bool DoDeleteEntry(const std::string& path) = 0;
  virtual int64_t DoFreeSpace(const std::string& path) = 0;
  virtual bool DoIsWritable() = 0;
  virtual bool DoMakeFolder(const std::string& path) = 0;
  virtual bool DoRemoveFolder(const std::string& path) = 0;
  // Drops an open entry without storing it.
  virtual void DoReleaseEntry(int64_t handle) = 0;

  // Copies Source to Target (created) on the topmost layer in pieces of 1024 bytes; false on a
  // failed open or a short read or write.
  virtual bool CopyEntry(const std::string& source, const std::string& target);
  // CopyEntry, then deletes Source when the copy succeeded and Target when it failed.
  virtual bool MoveEntry(const std::string& source, const std::string& target);
  virtual void Lock();
  virtual void Unlock();
  virtual bool EntryExists(const std::string& path);
  virtual bool MoveAcrossMounts(const std::string& source, const std::string& target);
  virtual bool CopyAcrossMounts(const std::string& source, const std::string& target);
  virtual void BeforeUnmount();

 protected:
  base::Stream& file() { return file_; }

 private:
  // The layer that serves `path` and the path relative to it.
  std::pair<TVirtualLayer*, std::string> Resolve(const std::string& path);
  // The attached layer whose mount path holds `path`, or -1.
  int64_t FindMount(const std::string& path);
  TVirtualLayer* Topmost();

  std::vector<TVirtualMountPoint> mount_table_;
  std::recursive_mutex lock_;
  // The layer never owns its file: the caller opens, closes and frees it.
  TVirtualLayer* parent_ = nullptr;
  base::Stream& file_;
};

// One element of the open-stream table: the directory index of the open entry (-1: free) and its
// chain stream.
struct TWCBFOpenStream {
  int64_t directory_index = -1;
  TWCBFStreamDescriptor descriptor;
};

// The file layer of a compound file: the whole directory in memory, a table of open streams (a
// layer handle h names element h - 1; element 0 is the directory stream) and a TFATIndirect for
// all sector work.
//
// CloseContainer() writes the directory and closes the container; it raises on any failed or
// short write. The destructor writes nothing: entries still open and a container not closed are
// simply dropped.
class TVirtualLayer_OLE : public TVirtualLayer {
 public:
  explicit TVirtualLayer_OLE(base::Stream& file);
  ~TVirtualLayer_OLE() override;

  // Writes a complete empty container (header, FAT sector 0, the directory with the root entry)
  // and loads it.
  void CreateEmptyContainer();
  // Stores the root entry and the directory when the container was changed, then closes the FAT
  // engine. Close every entry first; call once.
  void CloseContainer();

  bool DoLoadMedia() override;
  int64_t DoOpenEntry(const std::string& path, uint16_t mode) override;
  bool DoCloseEntry(int64_t handle) override;
  std::unique_ptr<TVirtualLayer_FolderList> DoListFolder(const std::string& path,
                                                         const std::string& mask) override;
  int64_t DoSeekEntry(int64_t handle, int origin, int64_t offset) override;
  int64_t DoReadEntry(int64_t handle, void* buffer, int64_t count) override;
  int64_t DoWriteEntry(int64_t handle, const void* buffer, int64_t count) override;
  // The size stored in the directory entry at its last close, not the open stream's size.
  int64_t DoEntrySize(int64_t handle) override;
  // Not supported by a compound file: raise GeneralError.
  bool DoTruncateEntry(const std::string& path, int64_t size) override;
  bool DoDeleteEntry(const std::string& path) override;
  bool DoMakeFolder(const std::string& path) override;
  bool DoRemoveFolder(const std::string& path) override;
  // Always 0 and true.
  int64_t DoFreeSpace(const std::string& path) override;
  bool DoIsWritable() override;
  void DoReleaseEntry(int64_t handle) override;

  // Path and directory helpers.
  // Folder part (up to and including the last "/") and name.
  static std::pair<std::string, std::string> SplitEntryPath(const std::string& path);
  int64_t FindEntryByPath(const std::string& path) const;
  int64_t SearchSiblingTree(const std::u16string& name, int64_t index) const;
  int64_t AllocateDirectoryEntry(uint8_t type);
  void InsertIntoSiblingTree(int64_t new_entry, int64_t node);

  const std::vector<TWCBFStructuredStorageDirectoryEntry>& directory() const { return directory_; }
  const std::vector<TWCBFOpenStream>& open_streams() const { return open_streams_; }
  TFATIndirect& fat() { return *fat_; }

 private:
  // The open-stream element of a layer handle, or nullptr.
  TWCBFOpenStream* Element(int64_t handle);
  void FreeElement(TWCBFOpenStream& element);

  std::unique_ptr<TFATIndirect> fat_;
  std::vector<TWCBFOpenStream> open_streams_;
  std::vector<TWCBFStructuredStorageDirectoryEntry> directory_;
};

// An opened entry as a seekable byte stream. Reads and writes pass straight through to the entry
// at its position. Must be closed or destroyed before its layer.
class TVirtualLayer_Stream : public base::Stream {
 public:
  // Opens `path` on `layer` with `mode`; raises StreamError "Unable to open <path>" when the layer
  // gives no handle.
  TVirtualLayer_Stream(TVirtualLayer& layer, const std::string& path, uint16_t mode);
  // Releases an entry still open without storing it.
  ~TVirtualLayer_Stream() override;

  // Closes the entry: a changed small stream is stored in the mini stream now. Raises on any
  // failed write. Closing twice does nothing.
  void Close();

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  // Raises StreamError "Trying to move to before beginning of stream." for a negative result
  // from the current position or the end; a position set from the beginning is taken as given.
  int64_t Seek(int64_t offset, base::SeekOrigin origin) override;

  const std::string& path() const { return path_; }

 private:
  const TVirtualEntryHandle& Handle() const;

  TVirtualLayer& layer_;
  std::unique_ptr<TVirtualEntryHandle> handle_;
  std::string path_;
};

}  // namespace quarrymint::compound

#endif  // QUARRYMINT_COMPOUND_VIRTUAL_LAYER_H_
