#ifndef QUARRYMINT_TESTS_SUPPORT_SCRATCH_H_
#define QUARRYMINT_TESTS_SUPPORT_SCRATCH_H_

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quarrymint::testing {

// A fresh folder under the system's temporary folder, removed with everything in it at the end
// (also when a test made it unwritable).
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // The names of the entries in the folder, sorted.
  std::vector<std::string> Entries() const;

 private:
  std::string path_;
};

// The whole content of the file at `path`; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

// Sets (or, with nullopt, unsets) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// The moment the tests' clocks stand at: 14 December 2026 15:31:42 UTC, 17:31:42 in the zone of
// ScopedTimeZone.
std::chrono::system_clock::time_point TestMoment();

// Puts the process in a fixed zone two hours east of UTC, without daylight saving.
class ScopedTimeZone {
 public:
  ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;
  ~ScopedTimeZone();

 private:
  std::optional<ScopedEnv> tz_;
};

}  // namespace quarrymint::testing

#endif  // QUARRYMINT_TESTS_SUPPORT_SCRATCH_H_
