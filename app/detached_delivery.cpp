#include "app/detached_delivery.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <vector>

extern char** environ;

namespace quarrymint::app {

std::string StartDetachedDelivery(const std::string& catalogue, bool quiet) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return "the program's own file cannot be found: " + error.message();
  const std::string catalogue_path = fs::absolute(catalogue, error).lexically_normal().string();
  if (error) return "the catalogue's path cannot be made absolute: " + error.message();

  // Everything the new process needs is made before the fork: after it, only calls that are safe
  // in the child of a process with threads.
  const std::string program_text = program.string();
  std::vector<std::string> arguments = {program_text, "deliver", "--catalogue", catalogue_path};
  if (quiet) arguments.emplace_back("--quiet");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::string marker = std::string(kDetachedDeliveryVariable) + "=1";
  std::vector<char*> envp;
  const size_t name_length = std::strlen(kDetachedDeliveryVariable);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, kDetachedDeliveryVariable, name_length) == 0 &&
        (*entry)[name_length] == '=') {
      continue;
    }
    envp.push_back(*entry);
  }
  envp.push_back(marker.data());
  envp.push_back(nullptr);

  const pid_t child = ::fork();
  if (child < 0) return std::string("fork failed: ") + std::strerror(errno);
  if (child == 0) {
    // The middle process: a session of its own, then a grandchild that init adopts once the
    // middle one ends.
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null_input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_input >= 0) ::dup2(null_input, STDIN_FILENO);
    ::close_range(3, ~0U, 0);
    ::execve(program_text.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the process could not be started";
  return {};
}

}  // namespace quarrymint::app
