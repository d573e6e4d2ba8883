// Time from process start to the overview window's first paint on a large catalogue: 500 tasks
// and 100,000 journal rows. Each iteration starts this program anew in its child mode, which
// builds the application and the overview over the catalogue (reading every table, as on opening)
// and exits at the window's first paint. Uses the display in DISPLAY when there is one, otherwise
// Qt's offscreen platform.
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/overview_window.h"
#include "benchmark/benchmark.h"
#include "catalogue/catalogue.h"
#include "journal/journal.h"

// Times whole child processes rather than a function call: main runs the same executable in one of
// two roles, chosen by argv. The parent fills one catalogue, then for each iteration spawns a
// child and waits for it to end. The child reports only through its exit status, where 0 stands
// for a painted window. self_path links the two roles and must be set before the benchmarks run.
extern char** environ;

namespace {

constexpr int kTasks = 500;
constexpr int kRuns = 100000;

class ExitOnPaint : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // _Exit skips destructors and exit handlers, so tearing down Qt and the window adds nothing to
    // the measured time.
    if (event->type() == QEvent::Paint) std::_Exit(0);
    return QObject::eventFilter(watched, event);
  }
};

int RunChild(int argc, char** argv) {
  QApplication application(argc, argv);
  quarrymint::app::OverviewWindow window(
      argv[2], [] {}, [] { return std::string("12"); }, [] { return std::string("5"); });
  ExitOnPaint filter;
  // The filter goes in before show(), so the first paint event cannot slip past it.
  window.installEventFilter(&filter);
  window.show();
  return application.exec();
}

void Exec(sqlite3* db, const std::string& sql) {
  // Any failing statement ends the process with status 1, so no timing is taken over a partly
  // filled catalogue.
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

// The catalogue: tasks as Load SQL stores them, runs spread over the tasks and the last 100 days,
// one in twenty failed.
void MakeCatalogue(const std::string& path) {
  std::filesystem::remove(path);
  quarrymint::journal::Journal journal(path);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  Exec(db, quarrymint::catalogue::kCreateTableStatement);
  journal.CreateTable();
  // One transaction for all 100,500 inserts; without it SQLite would commit each row on its own.
  Exec(db, "begin");
  for (int i = 1; i <= kTasks; ++i) {
    Exec(db,
         "insert into SQLTASKS(SQLNAME, SQL, ETATORUN, FROMHOUR, TOHOUR, LASTRUN, "
         "LASTRUNUNIX, suggested, user, pwd, dbname, enabled) values ('Check " +
             std::to_string(i) +
             "', 'select 1 from dual', '1', '0', '23', '0', '0', '0', "
             "'scott', 'x', 'ORCL', 'Yes')");
  }
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  for (int i = 0; i < kRuns; ++i) {
    // Starts are 86 s apart: row 0 lies 8,600,000 s (about 99.5 days) back and the last row 86 s
    // back, so every run, 3 s long, has ended by now.
    const int64_t started = now - (kRuns - i) * 86;
    // As 20 divides kTasks, the failures gather on the same 25 tasks: i = 0, 20, 40 give task ids
    // 1, 21, 41, and all 200 runs of such a task fail.
    const bool failed = i % 20 == 0;
    Exec(db,
         "insert into RUNLOG(TASKID, SQLNAME, ORIGIN, STARTED, STARTEDUNIX, ENDEDUNIX, "
         "OUTCOME, ROWS, COLUMNS, FILE, BYTES, MESSAGE, HOST, PID) values (" +
             std::to_string(i % kTasks + 1) + ", 'Check', 'batch', '2026-12-16T02:00:00+01:00', " +
             std::to_string(started) + ", " + std::to_string(started + 3) + ", " +
             (failed ? "'failed', null, null, null, null, 'ORA-00942: table or view does not "
                       "exist'"
                     : "'ok', 12, 3, '/srv/results/x.xls', 4096, null") +
             ", 'host', 1)");
  }
  Exec(db, "commit");
  sqlite3_close(db);
}

std::string self_path;

void BM_OverviewStartToFirstPaint(benchmark::State& state) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("qm_overview_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "sqlchecks.dbf").string();
  MakeCatalogue(path);
  for (auto _ : state) {
    char child_flag[] = "--child";
    // main reads these as argv[1] and argv[2]; the list must end with a null pointer.
    char* args[] = {self_path.data(), child_flag, path.data(), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, self_path.c_str(), nullptr, nullptr, args, environ) != 0) {
      state.SkipWithError("cannot start the child");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    // A child killed by a signal fails the first test, one that exits with an error the second.
    // Leaving by break still removes the folder below.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the child did not paint its window");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  std::filesystem::remove_all(dir);
}
// The work happens in another process, so the benchmark reports the wall time handed to
// SetIterationTime.
BENCHMARK(BM_OverviewStartToFirstPaint)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "--child") == 0) return RunChild(argc, argv);
  // Set in the parent before any spawn, because the children inherit it through environ.
  if (std::getenv("DISPLAY") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  self_path = std::filesystem::canonical("/proc/self/exe").string();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
