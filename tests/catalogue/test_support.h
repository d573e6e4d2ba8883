#ifndef QUARRYMINT_TESTS_CATALOGUE_TEST_SUPPORT_H_
#define QUARRYMINT_TESTS_CATALOGUE_TEST_SUPPORT_H_

#include <sqlite3.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/raw_db.h"
#include "tests/support/scratch.h"

namespace quarrymint::catalogue::testing {

using quarrymint::testing::ScopedEnv;
using quarrymint::testing::ScopedTimeZone;
using quarrymint::testing::TempDir;

inline constexpr std::chrono::seconds kZoneOffset{2 * 3600};

using quarrymint::testing::RawDb;

// Records the text of every statement that any connection runs while recording is on: the text as
// prepared (sqlite3_sql) and the text with its bound values written in (sqlite3_expanded_sql).
class StatementRecorder {
 public:
  struct Entry {
    std::string sql;
    std::string expanded;
  };

  StatementRecorder();
  StatementRecorder(const StatementRecorder&) = delete;
  StatementRecorder& operator=(const StatementRecorder&) = delete;
  ~StatementRecorder();

  void Start();
  void Stop();
  std::vector<std::string> Sql() const;
  std::vector<std::string> Expanded() const;
  const std::vector<Entry>& entries() const;
};

// The Unix time of a local wall-clock moment in the fixed test zone, and the local seconds count
// that strftime('%s','now','localtime') gives for it.
std::chrono::system_clock::time_point LocalMoment(int year, int month, int day, int hour,
                                                  int minute, int second);
long long LocalSeconds(int year, int month, int day, int hour, int minute, int second);

// Decodes standard Base64 with padding; nothing when the text is not Base64.
std::optional<std::string> DecodeBase64(const std::string& text);

}  // namespace quarrymint::catalogue::testing

#endif  // QUARRYMINT_TESTS_CATALOGUE_TEST_SUPPORT_H_
