/*
 * Matches the device and inode of a file against the kernel's lock table and turns the processes
 * found there into text for a message. LockedCatalogueText looks the holders up afresh and builds
 * the sentence. Locks can change while the table is read, so the answer serves a message, not a
 * decision.
 */
#include "catalogue/lock_holders.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace quarrymint::catalogue {

std::vector<std::string> LockHolders(const std::string& path) {
  std::vector<std::string> holders;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return holders;
  // /proc/locks names a file "<major>:<minor>:<inode>", major and minor in hex of two digits at
  // least.
  char wanted[64];
  // Inode 1234 on device 8:1 becomes "08:01:1234", and the comparison below is of text, so padding
  // and base must match the kernel's exactly.
  std::snprintf(wanted, sizeof wanted, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "N: POSIX  ADVISORY  WRITE <pid> <file> <start> <end>"; a waiter's line reads "N: -> ...".
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, file;
    if (!(fields >> number >> kind) || kind == "->") continue;
    if (!(fields >> mode >> access >> pid >> file) || file != wanted) continue;
    if (pid.empty() || pid == "-1") continue;  // an open-file-description lock has no process
    std::string holder = "process " + pid;
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string command;
    if (std::getline(comm, command) && !command.empty()) holder += " (" + command + ")";
    // A process with several locked ranges of the file has a line for each, but is named once.
    if (std::find(holders.begin(), holders.end(), holder) == holders.end()) {
      holders.push_back(std::move(holder));
    }
  }
  return holders;
}

std::string LockedCatalogueText(const std::string& path) {
  std::error_code error;
  std::filesystem::path shown = std::filesystem::absolute(path, error);
  // Without an absolute form the path is shown as the caller gave it.
  if (error) shown = path;
  const std::string head =
      "The catalogue \"" + shown.lexically_normal().string() + "\" is held by ";
  const std::vector<std::string> holders = LockHolders(path);
  if (holders.empty()) return head + "another program, which the kernel does not name.";
  std::string text = head;
  for (size_t i = 0; i < holders.size(); ++i) text += (i > 0 ? ", " : "") + holders[i];
  return text + ".";
}

}  // namespace quarrymint::catalogue
