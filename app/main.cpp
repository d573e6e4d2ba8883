#include <sys/prctl.h>

#include <QApplication>
#include <cstdio>
#include <cstring>

#include "app/command_line.h"
#include "app/commands/overview.h"
#include "app/display_check.h"
#include "app/form1.h"

int main(int argc, char** argv) {
  // The process holds passwords and webhook URLs: no core dump, and no other process of the same
  // user may read its memory.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // The one command with a window of its own.
  if (argc > 1 && std::strcmp(argv[1], "overview") == 0) {
    return quarrymint::app::commands::Overview(argc, argv);
  }
  // With any other command the program runs without a window and never touches a display.
  if (argc > 1) return quarrymint::app::RunCommandLine(argc, argv);
  if (const auto problem = quarrymint::app::DisplayProblem()) {
    std::fprintf(stderr, "quarrymint: %s\n", problem->c_str());
    return 1;
  }
  QApplication application(argc, argv);
  quarrymint::app::TForm1 form;
  form.show();
  return application.exec();
}
