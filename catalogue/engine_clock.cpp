#include "catalogue/engine_clock.h"

#include <sqlite3.h>

#include <chrono>

#include "catalogue/error.h"

namespace quarrymint::catalogue {
namespace {

// The Julian day number of 1970-01-01 00:00 UTC times 86400000: SQLite counts time in
// milliseconds since noon in Greenwich on 24 November 4714 BC.
constexpr sqlite3_int64 kUnixEpochJulianMs = 210866760000000;

sqlite3_vfs* machine_vfs = nullptr;
sqlite3_vfs clock_vfs;
const base::Clock* engine_clock = nullptr;

sqlite3_int64 NowJulianMs() {
  const auto since_epoch = engine_clock->Now().time_since_epoch();
  return kUnixEpochJulianMs +
         std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* now) {
  *now = NowJulianMs();
  return SQLITE_OK;
}

int CurrentTime(sqlite3_vfs*, double* now) {
  *now = static_cast<double>(NowJulianMs()) / 86400000.0;
  return SQLITE_OK;
}

}  // namespace

void UseClockForEngine(const base::Clock& clock) {
  engine_clock = &clock;
  if (machine_vfs == nullptr) {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (vfs == nullptr) throw CatalogueError("SQLite has no default VFS");
    machine_vfs = vfs;
    // Every other method, and the app data they rely on, stays the default VFS's own.
    clock_vfs = *vfs;
    clock_vfs.pNext = nullptr;
    clock_vfs.zName = "quarrymint-clock";
    clock_vfs.xCurrentTime = CurrentTime;
    if (clock_vfs.iVersion >= 2) clock_vfs.xCurrentTimeInt64 = CurrentTimeInt64;
  }
  if (sqlite3_vfs_register(&clock_vfs, 1) != SQLITE_OK) {
    throw CatalogueError("Unable to register the clock VFS");
  }
}

void UseMachineClockForEngine() {
  if (machine_vfs != nullptr) sqlite3_vfs_register(machine_vfs, 1);
}

}  // namespace quarrymint::catalogue
