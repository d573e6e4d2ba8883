#ifndef QUARRYMINT_TESTS_ENGINES_SERVER_RUN_FIXTURE_H_
#define QUARRYMINT_TESTS_ENGINES_SERVER_RUN_FIXTURE_H_

#include <clocale>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "catalogue/catalogue.h"
#include "catalogue/key_file_protection.h"
#include "gtest/gtest.h"
#include "runner/task_runner.h"
#include "runner/view.h"
#include "tests/engines/servers.h"
#include "tests/runner/test_support.h"
#include "tests/support/raw_db.h"
#include "tests/support/scratch.h"

namespace quarrymint::engines::testing {

// Keeps the log's lines.
class LinesView : public runner::RunnerView {
 public:
  void Append(const std::string& line) override { lines.push_back(line); }
  void Clear() override {}
  std::vector<std::string> lines;
};

// A catalogue in a scratch folder and a TaskRunner over it that writes its results to a folder of
// their own: runs go the whole way, from the catalogue's login to the result file.
class ServerRunFixture {
 protected:
  ServerRunFixture() {
    std::setlocale(LC_ALL, "C");
    catalogue_ =
        std::make_unique<catalogue::Catalogue>(work_.File("sqlchecks.dbf"), protection_, clock_);
    catalogue::CreateCatalogueFileIfMissing(*catalogue_);
    runner_ = std::make_unique<runner::TaskRunner>(*catalogue_, view_, folder_, clock_);
  }

  // A task as Load SQL stores it; returns its id.
  int64_t AddTask(const std::string& name, const std::string& sql, const std::string& database,
                  const std::string& password = kServerPassword,
                  const std::string& user = kServerUser) {
    catalogue_->loadSQL(
        catalogue::EntryForLoad({sql, name, "1", "0", "23", user, password, database}));
    return ++tasks_;
  }

  std::string LastRun(int64_t id) {
    quarrymint::testing::RawDb reader(catalogue_->database_name());
    return reader.Text("select lastrununix from sqltasks where id = " + std::to_string(id))
        .value_or("(no row)");
  }

  // The message of the error that running task `id` raises; "(no error)" when it runs.
  std::string RunError(int64_t id) {
    try {
      runner_->RunTask(id);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(no error)";
  }

  // The rows a workbook is expected to hold for a result: the header, then every record with NULL
  // as an empty text.
  static std::vector<std::vector<std::string>> Cells(const std::vector<std::string>& header,
                                                     const std::vector<ServerRow>& rows) {
    std::vector<std::vector<std::string>> cells = {header};
    for (const ServerRow& row : rows) {
      std::vector<std::string> texts;
      for (const auto& value : row) texts.push_back(value.value_or(""));
      cells.push_back(std::move(texts));
    }
    return cells;
  }

  quarrymint::testing::TempDir work_;
  quarrymint::testing::TempDir results_;
  base::ManualClock clock_{quarrymint::testing::TestMoment()};
  catalogue::KeyFileProtection protection_{work_.File("key")};
  std::unique_ptr<catalogue::Catalogue> catalogue_;
  runner::ResultFolder folder_{results_.path()};
  LinesView view_;
  std::unique_ptr<runner::TaskRunner> runner_;
  int64_t tasks_ = 0;
};

}  // namespace quarrymint::engines::testing

#endif  // QUARRYMINT_TESTS_ENGINES_SERVER_RUN_FIXTURE_H_
