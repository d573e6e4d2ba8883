// Time from process start to the main window's first paint. Each iteration starts this program
// anew in its child mode, which builds the application and the window (FormCreate included, in a
// scratch folder, so the catalogue file is created) and exits at the first paint of the window.
// Uses the display in DISPLAY when there is one, otherwise Qt's offscreen platform.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/form1.h"
#include "benchmark/benchmark.h"

extern char** environ;

namespace {

class ExitOnPaint : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) std::_Exit(0);
    return QObject::eventFilter(watched, event);
  }
};

int RunChild(int argc, char** argv) {
  QApplication application(argc, argv);
  quarrymint::app::TForm1 form;
  ExitOnPaint filter;
  form.installEventFilter(&filter);
  form.show();
  return application.exec();
}

std::string self_path;

void BM_StartToFirstPaint(benchmark::State& state) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("qm_startup_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  for (auto _ : state) {
    std::filesystem::remove(dir / "sqlchecks.dbf");
    char child_flag[] = "--child";
    char* args[] = {self_path.data(), child_flag, nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, self_path.c_str(), nullptr, nullptr, args, environ) != 0) {
      state.SkipWithError("cannot start the child");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the child did not paint its window");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_StartToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return RunChild(argc, argv);
  if (std::getenv("DISPLAY") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  self_path = std::filesystem::canonical("/proc/self/exe").string();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
