/*
 * Gives a test surroundings of its own that are undone when the objects go out of scope: a
 * temporary folder, environment variables and a time zone, besides a fixed moment and a file
 * reader. ScopedTimeZone rests on ScopedEnv.
 */
#include "tests/support/scratch.h"

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "gtest/gtest.h"

namespace quarrymint::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "qm_test_XXXXXX").string();
  // mkdtemp overwrites the six X's in place, so it needs the string's own writable buffer.
  if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::Entries() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  // The old value is copied, since the pointer from getenv may not outlive the setenv below.
  if (const char* old = std::getenv(name)) saved_ = old;
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

std::chrono::system_clock::time_point TestMoment() {
  return std::chrono::sys_days{std::chrono::year{2026} / 12 / 14} + std::chrono::hours(15) +
         std::chrono::minutes(31) + std::chrono::seconds(42);
}

ScopedTimeZone::ScopedTimeZone() {
  // POSIX counts offsets west of UTC as positive, so -2 means two hours east.
  tz_.emplace("TZ", "QMT-2");
  ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  // The variable is put back before tzset, which reads it anew.
  tz_.reset();
  ::tzset();
}

}  // namespace quarrymint::testing
