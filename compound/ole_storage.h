#ifndef QUARRYMINT_COMPOUND_OLE_STORAGE_H_
#define QUARRYMINT_COMPOUND_OLE_STORAGE_H_

#include <string>

#include "base/stream.h"

namespace quarrymint::compound {

// Writes compound documents (CFB version 3, 512-byte sectors) holding one stream under the root.
// Has no state of its own.
class TOLEStorage {
 public:
  // Creates `file_name` and writes a compound document whose stream "/" + `stream_name` holds the
  // bytes of `source` from position 0 to its size. When `overwrite_existing` is false and the
  // file exists, raises StreamError "File already exists "<file_name>"" and touches nothing.
  // Any failed or short write, including the file's own close, raises; the file is then left as
  // far as it was written.
  void WriteCompoundFile(const std::string& file_name, bool overwrite_existing,
                         base::Stream& source, const std::string& stream_name);

  // Writes the same compound document into `target` from its position 0 on. The caller opened
  // `target` and closes it. Any failed or short write raises.
  void WriteCompoundFile(base::Stream& target, base::Stream& source,
                         const std::string& stream_name);
};

}  // namespace quarrymint::compound

#endif  // QUARRYMINT_COMPOUND_OLE_STORAGE_H_
