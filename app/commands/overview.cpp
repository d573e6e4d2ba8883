// overview: the overview window alone, without the main window.
#include "app/commands/overview.h"

#include <QApplication>
#include <cstdio>
#include <memory>
#include <string>

#include "app/command_line.h"
#include "app/delivery_worker.h"
#include "app/display_check.h"
#include "app/overview_window.h"
#include "base/file_stream.h"

namespace quarrymint::app::commands {

int Overview(int argc, char** argv) {
  std::string catalogue = "sqlchecks.dbf";
  // The options start at argv[2], after the program name and the command word. A `--catalogue`
  // that comes last has no value to take, so it falls through to the unknown argument branch.
  for (int i = 2; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--catalogue" && i + 1 < argc) {
      catalogue = argv[++i];
    } else if (argument.rfind("--catalogue=", 0) == 0) {
      // 12 is the length of "--catalogue=", so "--catalogue=a.dbf" gives "a.dbf".
      catalogue = argument.substr(12);
    } else {
      std::fprintf(stderr, "quarrymint: overview: unknown argument \"%s\"\n", argument.c_str());
      return kExitUsage;
    }
  }
  if (!base::FileExists(catalogue)) {
    std::fprintf(stderr, "quarrymint: no catalogue \"%s\"\n", catalogue.c_str());
    return kExitFailed;
  }
  // This has to come before QApplication, whose constructor aborts the process when it cannot
  // reach the display.
  if (const auto problem = DisplayProblem()) {
    std::fprintf(stderr, "quarrymint: %s\n", problem->c_str());
    return kExitFailed;
  }
  QApplication application(argc, argv);
  // "Deliver now" logs each attempt on standard output, as `quarrymint deliver` does.
  const auto print = [](const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
  };
  // Declared before the window, so it is destroyed after it: the window's callback holds a
  // reference to it.
  DeliveryWorker delivery(catalogue, print, print);
  OverviewWindow window(
      catalogue, [&delivery] { delivery.SendWaiting(); }, [] { return std::string("12"); },
      [] { return std::string("5"); });
  window.show();
  return application.exec();
}

}  // namespace quarrymint::app::commands
