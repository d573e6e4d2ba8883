#ifndef QUARRYMINT_CATALOGUE_ENGINE_CLOCK_H_
#define QUARRYMINT_CATALOGUE_ENGINE_CLOCK_H_

#include "base/clock.h"

namespace quarrymint::catalogue {

// SQLite takes 'now' from the current-time methods of a connection's VFS. This registers, as the
// default VFS, a copy of the default one whose current-time methods read `clock`, so that every
// connection opened afterwards sees `clock`'s time in strftime(..., 'now', ...). Connections opened
// before keep the VFS they have. Calling again only changes the clock. `clock` must outlive every
// connection opened while it is installed and must be read on one thread at a time.
void UseClockForEngine(const base::Clock& clock);

// Makes SQLite's own default VFS the default again, for connections opened afterwards.
void UseMachineClockForEngine();

}  // namespace quarrymint::catalogue

#endif  // QUARRYMINT_CATALOGUE_ENGINE_CLOCK_H_
