#ifndef QUARRYMINT_RUNNER_DETAIL_RESULT_FILE_H_
#define QUARRYMINT_RUNNER_DETAIL_RESULT_FILE_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/file_stream.h"

namespace quarrymint::runner::detail {

// The environment variable that sets the mode of new result files, in octal ("0640").
inline constexpr char kResultModeVariable[] = "QUARRYMINT_RESULT_MODE";

// The mode new result files get, whatever the umask: 0600, since they hold query results, unless
// kResultModeVariable gives another (read and write bits only). Throws RunnerError naming the
// variable when its value is not such a mode.
mode_t ResultFileMode();

// Fills a new result file; the stream is positioned at 0 of an empty file and names the final
// file in its messages.
using FillFile = std::function<void(base::FileStream&)>;
// Called with the size of the whole, durable file just before it gets its final name; what it
// throws stops the save, which then leaves no file.
using BeforeNaming = std::function<void(int64_t bytes)>;

// The two ways a result file comes into being whole or not at all. Both refuse an existing entry
// of the final name (a dangling symlink included) with RunnerError "File already exists
// "<file_name>"", never follow a symlink and never replace anything; a failure leaves no file.
//
// An anonymous file (O_TMPFILE) in the folder of `file_name`, filled, made durable and then linked
// under its name: a killed run leaves nothing behind. Returns false, having done nothing, when the
// file system has no anonymous files.
bool SaveAnonymously(const std::string& file_name, const FillFile& fill,
                     const BeforeNaming& before_naming = {});

// For file systems without anonymous files: a new file of a random name
// ".<tag>.<pid>-<random>.tmp" beside `file_name` (made with O_EXCL and O_NOFOLLOW), filled, made
// durable, then renamed without replacing. Removes first the temporaries of `tag` that processes
// which no longer run left in the folder (see RemoveStaleTemporaries).
void SaveUnderTemporaryName(const std::string& file_name, const std::string& tag,
                            const FillFile& fill, const BeforeNaming& before_naming = {});

// A new temporary file in `folder` that no other process can see or open, for the bytes a run
// keeps until its result file is written: an anonymous file (O_TMPFILE, never to be linked), so
// that its space is freed however the program ends, a kill included. Where the file system has
// no anonymous files, OpenRemovedTemporaryFile's. Throws RunnerError naming the folder when no
// file can be made; the stream's write errors (a full disk among them) name `folder` + "/" +
// kTemporaryFileName.
std::unique_ptr<base::FileStream> OpenTemporaryFile(const std::string& folder,
                                                    const std::string& tag);

// The same for file systems without anonymous files: a new file of a random name
// ".<tag>.<pid>-<random>.tmp" (O_EXCL, O_NOFOLLOW) that is removed as soon as it is open. Should
// the process die in between, the next run of the task removes it (RemoveStaleTemporaries).
std::unique_ptr<base::FileStream> OpenRemovedTemporaryFile(const std::string& folder,
                                                           const std::string& tag);

// How a temporary file of OpenTemporaryFile is named in messages.
inline constexpr char kTemporaryFileName[] = "(temporary file)";

// Removes from `folder` the regular files named ".<tag>.<pid>-<random>.tmp" that belong to the
// running user and whose process no longer runs. Anything else is left alone; failures are
// ignored, as the files are only clutter.
void RemoveStaleTemporaries(const std::string& folder, const std::string& tag);

}  // namespace quarrymint::runner::detail

#endif  // QUARRYMINT_RUNNER_DETAIL_RESULT_FILE_H_
