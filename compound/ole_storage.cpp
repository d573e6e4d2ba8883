/*
 * Packs all that is copied from a source stream into one named entry of a newly created compound
 * container, written to a file or a caller's stream.
 */
#include "compound/ole_storage.h"

#include <memory>

#include "base/file_stream.h"
#include "compound/errors.h"
#include "compound/virtual_layer.h"

namespace quarrymint::compound {

void TOLEStorage::WriteCompoundFile(const std::string& file_name, bool overwrite_existing,
                                    base::Stream& source, const std::string& stream_name) {
  // Tested before the create-mode open, so a refused call leaves the existing file untouched.
  if (!overwrite_existing && base::FileExists(file_name)) {
    throw StreamError("File already exists \"" + file_name + "\"");
  }
  base::FileStream file(file_name, base::FileStream::Mode::kCreate);
  WriteCompoundFile(file, source, stream_name);
  file.Close();
}

void TOLEStorage::WriteCompoundFile(base::Stream& target, base::Stream& source,
                                    const std::string& stream_name) {
  const std::string path = "/" + stream_name;
  TVirtualLayer_OLE layer(target);
  layer.CreateEmptyContainer();
  std::unique_ptr<TVirtualLayer_Stream> stream = layer.NewStream(path, kOpenCreate);
  if (!stream) throw StreamError("Unable to open " + path);
  // One Write call per chunk of at most 131072 bytes; a short count raises.
  base::CopyFrom(*stream, source, 0);
  // Must precede closing the container: a short entry is held in memory and reaches the mini
  // stream only when closed.
  stream->Close();
  layer.CloseContainer();
}

}  // namespace quarrymint::compound
