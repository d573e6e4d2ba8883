#ifndef QUARRYMINT_CATALOGUE_FILE_GUARD_H_
#define QUARRYMINT_CATALOGUE_FILE_GUARD_H_

#include <string>

namespace quarrymint::catalogue {

// Makes SQLite's unix VFS open only files that the running user may trust, process-wide, for the
// catalogue and every file SQLite opens beside it (-journal, -wal, -shm): each regular file is
// opened without following a symbolic link and checked on the open descriptor; one owned by
// another user is refused, and so is one that others may write while the program runs as root,
// unless this very open made it. SQLite meets a refusal as a file it cannot open, so a planted
// journal is never rolled back. While resolving a file's name SQLite follows only links that
// belong to the running user or to root. Idempotent; called before the first file is opened.
void GuardSqliteFiles();

// The refusal that the last open refused in this thread, and forgets it; empty when none was.
std::string TakeFileRefusal();

// The refusal for a catalogue path that is a symbolic link or, when it exists, a file that the
// guard would refuse; empty when the path may be opened.
std::string CatalogueFileRefusal(const std::string& path);

}  // namespace quarrymint::catalogue

#endif  // QUARRYMINT_CATALOGUE_FILE_GUARD_H_
