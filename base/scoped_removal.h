#ifndef QUARRYMINT_BASE_SCOPED_REMOVAL_H_
#define QUARRYMINT_BASE_SCOPED_REMOVAL_H_

#include <unistd.h>

#include <string>
#include <utility>

namespace quarrymint::base {

// Removes the file `path` when it goes, unless Keep() was called: the temporary file of work that
// may fail half-way. Failures to remove are ignored.
class ScopedRemoval {
 public:
  explicit ScopedRemoval(std::string path) : path_(std::move(path)) {}
  ScopedRemoval(const ScopedRemoval&) = delete;
  ScopedRemoval& operator=(const ScopedRemoval&) = delete;
  ~ScopedRemoval() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  const std::string& path() const { return path_; }
  // The file has been handed on; it stays.
  void Keep() { path_.clear(); }

 private:
  std::string path_;
};

}  // namespace quarrymint::base

#endif  // QUARRYMINT_BASE_SCOPED_REMOVAL_H_
