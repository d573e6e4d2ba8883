#ifndef QUARRYMINT_APP_COMMAND_LINE_H_
#define QUARRYMINT_APP_COMMAND_LINE_H_

namespace quarrymint::app {

// The exit statuses of the commands, for schedulers to act on.
inline constexpr int kExitDone = 0;     // done; nothing due counts as done
inline constexpr int kExitFailed = 1;   // a run, a task of a batch or a file failed
inline constexpr int kExitUsage = 2;    // the command line is wrong
inline constexpr int kExitLocked = 75;  // another run or batch holds the catalogue

// Runs the command given on the command line (`quarrymint list`, `next`, `run ID`, `batch`,
// `add`, `edit ID`, `remove ID`) without a window: only Qt Core, no display needed. The log goes to standard output one
// line at a time, errors to standard error. Returns the exit status.
int RunCommandLine(int argc, char** argv);

}  // namespace quarrymint::app

#endif  // QUARRYMINT_APP_COMMAND_LINE_H_
