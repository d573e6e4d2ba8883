// Batches of many checks at once: 40 tasks that each take one second on a local PostgreSQL server
// (`select pg_sleep(1)`, started the way the engine tests start it) run by `quarrymint batch --jobs
// N` for N = 1, 2, 4 and 8, whole-process wall time; and the CPU time one task's claim and its
// giving back cost, over a catalogue of 40 due tasks.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "benchmark/benchmark.h"
#include "catalogue/catalogue.h"
#include "catalogue/database.h"
#include "catalogue/key_file_protection.h"
#include "catalogue/task_claims.h"
#include "tests/engines/servers.h"

namespace {

namespace fs = std::filesystem;
using quarrymint::engines::testing::kServerPassword;
using quarrymint::engines::testing::kServerUser;
using quarrymint::engines::testing::PostgresqlServer;

constexpr int kTasks = 40;

// A folder with a catalogue of kTasks tasks, their passwords sealed with a key of its own.
class Folder {
 public:
  explicit Folder(const std::string& name)
      : path_(fs::temp_directory_path() /
              ("qm_parallel_bench_" + name + "_" + std::to_string(::getpid()))) {
    fs::create_directories(path_ / "results");
    fs::create_directories(path_ / "config");
    ::setenv("XDG_CONFIG_HOME", (path_ / "config").c_str(), 1);
  }
  ~Folder() { fs::remove_all(path_); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// Runs `arguments` of the program with its output thrown away; its exit status.
int Quarrymint(const std::vector<std::string>& arguments) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<std::string> texts = {QM_APP_BINARY};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Setup {
 public:
  Setup() {
    quarrymint::catalogue::KeyFileProtection protection;
    quarrymint::catalogue::Catalogue catalogue(catalogue_path(), protection);
    quarrymint::catalogue::CreateCatalogueFileIfMissing(catalogue);
    // A window around the hour now, with room for an ETA of 0: due for the next two hours.
    const time_t now = ::time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    const std::string from = std::to_string((local.tm_hour + 23) % 24);
    const std::string to = std::to_string((local.tm_hour + 3) % 24);
    for (int i = 1; i <= kTasks; ++i) {
      catalogue.loadSQL({"select pg_sleep(1) as slept", "Sleep" + std::to_string(i), "0", from, to,
                         kServerUser, kServerPassword, server_.Uri()});
    }
  }
  std::string catalogue_path() const { return folder_.File("sqlchecks.dbf"); }
  std::string results() const { return folder_.File("results"); }
  // Every task due again, its result files gone.
  void Reset() {
    quarrymint::catalogue::Connection connection(catalogue_path());
    connection.Open();
    connection.ExecuteDirect("update SQLTASKS set LASTRUNUNIX = '0', suggested = '0'");
    connection.Commit();
    fs::remove_all(results());
    fs::create_directories(results());
  }

 private:
  Folder folder_{"batch"};
  PostgresqlServer server_;
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

void BM_BatchOfSleepingChecks(benchmark::State& state) {
  Setup& setup = TheSetup();
  const std::string jobs = std::to_string(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    setup.Reset();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const int status = Quarrymint({"batch", "--quiet", "--jobs", jobs, "--catalogue",
                                   setup.catalogue_path(), "--out", setup.results()});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (status != 0) state.SkipWithError("the batch failed");
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(setup.results()))
      files += entry.is_regular_file();
    if (files != kTasks) state.SkipWithError("not every task ran once");
    state.counters["ideal_s"] = double{kTasks} / state.range(0);
  }
}
BENCHMARK(BM_BatchOfSleepingChecks)
    ->ArgName("jobs")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// What a batch adds per run: the selection's claim among kTasks candidates, in its own short
// write transaction, and giving it back.
void BM_ClaimAndGiveBack(benchmark::State& state) {
  Folder folder("claims");
  const std::string path = folder.File("claims.dbf");
  {
    quarrymint::catalogue::KeyFileProtection protection;
    quarrymint::catalogue::Catalogue catalogue(path, protection);
    quarrymint::catalogue::CreateCatalogueFileIfMissing(catalogue);
  }
  std::vector<int64_t> candidates;
  for (int i = 1; i <= kTasks; ++i) candidates.push_back(i);
  quarrymint::catalogue::TaskClaims others(path);
  // Half the tasks held elsewhere, as in a batch beside another.
  for (int i = 1; i <= kTasks / 2; ++i) others.Claim(i);
  quarrymint::catalogue::TaskClaims claims(path);
  for (auto _ : state) {
    const int64_t id = claims.ClaimFirst(candidates);
    if (id != kTasks / 2 + 1) state.SkipWithError("claimed the wrong task");
    claims.Release(id);
  }
}
BENCHMARK(BM_ClaimAndGiveBack)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
