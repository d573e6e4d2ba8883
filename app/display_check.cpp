/*
 * Tries out an X11 connection ahead of Qt and turns a failure into a message.
 */
#include "app/display_check.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace quarrymint::app {

std::optional<std::string> DisplayProblem() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  // Unset, empty and "xcb" go on to the trial; with "offscreen", for example, DISPLAY is not
  // looked at.
  if (platform != nullptr && *platform != '\0' && std::string(platform) != "xcb") {
    return std::nullopt;
  }
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    return "no display is reachable (DISPLAY is not set); start it from a desktop session";
  }
  xcb_connection_t* connection = xcb_connect(display, nullptr);
  const bool failed = xcb_connection_has_error(connection) != 0;
  // xcb_connect returns an object even on failure, which must be released too.
  xcb_disconnect(connection);
  if (failed) return "no display is reachable at DISPLAY=" + std::string(display);
  return std::nullopt;
}

}  // namespace quarrymint::app
