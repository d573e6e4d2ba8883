#ifndef QUARRYMINT_TESTS_RUNNER_TEST_SUPPORT_H_
#define QUARRYMINT_TESTS_RUNNER_TEST_SUPPORT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/stream.h"
#include "runner/check_run.h"
#include "tests/engines/double_database.h"
#include "tests/support/scratch.h"
#include "tests/support/streams.h"

namespace quarrymint::runner::testing {

using engines::testing::DoubleDatabase;
using quarrymint::testing::ScopedEnv;
using quarrymint::testing::TempDir;

// A workbook as python3-xlrd reads it: each sheet's name and its rows, every cell as text (an
// empty or blank cell as ""; a cell that is not text as "#" followed by its value).
struct ReadSheet {
  std::string name;
  std::vector<std::vector<std::string>> rows;
};
struct ReadBook {
  bool opened = false;
  std::string error;
  std::vector<ReadSheet> sheets;
};
ReadBook ReadWithXlrd(const std::string& path);

// A result folder that hands out real temporary files of the folder which take `limit` bytes each,
// then fail as a full disk does.
class FullTemporaryFolder : public ResultFolder {
 public:
  FullTemporaryFolder(std::string path, int64_t limit)
      : ResultFolder(std::move(path)), limit_(limit) {}
  std::unique_ptr<base::Stream> NewTemporaryFile(const std::string& folder,
                                                 const std::string& tag) const override {
    class Limited : public quarrymint::testing::RoomLimitedStream {
     public:
      Limited(std::unique_ptr<base::Stream> inner, int64_t limit)
          : RoomLimitedStream(*inner, limit, OnFull::kThrow), inner_(std::move(inner)) {}

     private:
      std::unique_ptr<base::Stream> inner_;
    };
    return std::make_unique<Limited>(ResultFolder::NewTemporaryFile(folder, tag), limit_);
  }

 private:
  int64_t limit_;
};

}  // namespace quarrymint::runner::testing

#endif  // QUARRYMINT_TESTS_RUNNER_TEST_SUPPORT_H_
