/*
 * Joins the caller's words with strerror's text for an error number passed in as a value, so
 * neither overload reads errno itself.
 */
#include "base/error.h"

#include <cstring>

namespace quarrymint::base {

std::string SystemErrorText(std::string_view what, std::string_view path, int error) {
  std::string text(what);
  text += " \"";
  text += path;
  text += "\": ";
  text += std::strerror(error);
  return text;
}

std::string SystemErrorText(std::string_view what, int error) {
  std::string text(what);
  text += ": ";
  text += std::strerror(error);
  return text;
}

}  // namespace quarrymint::base
