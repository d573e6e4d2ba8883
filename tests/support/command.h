#ifndef QUARRYMINT_TESTS_SUPPORT_COMMAND_H_
#define QUARRYMINT_TESTS_SUPPORT_COMMAND_H_

#include <string>
#include <vector>

namespace quarrymint::testing {

// What a shell command printed on its standard output and how it ended: its exit status, or -1
// when it could not be started or did not exit normally.
struct CommandResult {
  int status = -1;
  std::string output;
};

// Runs `command` with /bin/sh.
CommandResult RunCommand(const std::string& command);

// `text` as one word of a shell command line, in single quotes.
std::string ShellQuote(const std::string& text);

// The lines of `text`, without their line breaks; a last line without one counts too.
std::vector<std::string> Lines(const std::string& text);

}  // namespace quarrymint::testing

#endif  // QUARRYMINT_TESTS_SUPPORT_COMMAND_H_
