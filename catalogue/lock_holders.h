#ifndef QUARRYMINT_CATALOGUE_LOCK_HOLDERS_H_
#define QUARRYMINT_CATALOGUE_LOCK_HOLDERS_H_

#include <string>
#include <vector>

namespace quarrymint::catalogue {

// The processes that hold a lock on the file `path`, as the kernel lists them in /proc/locks:
// POSIX record locks (which SQLite takes on the catalogue), open-file-description locks and
// flocks; each as "process <pid> (<command>)", or "process <pid>" when its command cannot be
// read, in the kernel's order without repeats. A lock that someone only waits for does not count.
// Empty when the kernel names nobody: no /proc, a file that cannot be found, or a lock held
// elsewhere (over a network file system), or an open-file-description lock, which has no process.
std::vector<std::string> LockHolders(const std::string& path);

// What to add to SQLite's "database is locked" once an operation on the catalogue `path` has
// given up waiting: "The catalogue "<absolute path>" is held by process 4242 (sqlite3)." (several
// processes separated by ", "), or "... is held by another program, which the kernel does not
// name." when LockHolders gives nobody.
std::string LockedCatalogueText(const std::string& path);

}  // namespace quarrymint::catalogue

#endif  // QUARRYMINT_CATALOGUE_LOCK_HOLDERS_H_
