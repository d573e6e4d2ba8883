#ifndef QUARRYMINT_APP_DISPLAY_CHECK_H_
#define QUARRYMINT_APP_DISPLAY_CHECK_H_

#include <optional>
#include <string>

namespace quarrymint::app {

// Tells whether the window can be shown. Returns nothing when a display is reachable (or a Qt
// platform other than X11 is chosen through QT_QPA_PLATFORM), otherwise one line saying why, so
// that start-up can report it instead of Qt's abort.
std::optional<std::string> DisplayProblem();

}  // namespace quarrymint::app

#endif  // QUARRYMINT_APP_DISPLAY_CHECK_H_
