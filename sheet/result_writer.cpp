#include "sheet/result_writer.h"

#include <algorithm>
#include <utility>

namespace quarrymint::sheet {
namespace {

std::vector<ResultFormat>& Formats() {
  // Built on first use, so that registrations from static objects of other translation units
  // never see it unconstructed.
  static std::vector<ResultFormat> formats;
  return formats;
}

}  // namespace

void RegisterResultFormat(ResultFormat format) { Formats().push_back(std::move(format)); }

const ResultFormat* FindResultFormat(std::string_view name) {
  for (const ResultFormat& format : Formats()) {
    if (format.name == name) return &format;
  }
  return nullptr;
}

std::string ResultFormatNames() {
  // In the order of their names, whatever order the formats registered in.
  std::vector<std::string> sorted;
  for (const ResultFormat& format : Formats()) sorted.push_back(format.name);
  std::sort(sorted.begin(), sorted.end());
  std::string names;
  for (const std::string& name : sorted) {
    if (!names.empty()) names += '|';
    names += name;
  }
  return names;
}

std::string UnknownResultFormatMessage(std::string_view name) {
  return "Unknown result format \"" + std::string(name) + "\"; the formats are " +
         ResultFormatNames();
}

}  // namespace quarrymint::sheet
