/*
 * Looks into the test process's own address space through /proc/self: the flags of the mapping
 * around an address, and the number of copies of a text in readable memory. Both walk the kernel's
 * listing line by line with the same parser. The memory scan reads through one scratch mapping and
 * leaves out that mapping and the one with the caller's own copy, so that neither is counted.
 */
#include "tests/support/process_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

#include "base/unique_fd.h"

namespace quarrymint::testing {
namespace {

struct Range {
  uintptr_t begin = 0;
  uintptr_t end = 0;
  bool readable = false;
  std::string name;
};

// A line of /proc/self/maps or the header line of /proc/self/smaps.
bool ParseRange(const std::string& line, Range& range) {
  unsigned long begin = 0, end = 0;
  char permissions[5] = {};
  // The attribute lines of smaps, such as "VmFlags: rd wr", do not fit this pattern, so false also
  // tells MappingOf that the line belongs to the range read before it.
  if (std::sscanf(line.c_str(), "%lx-%lx %4s", &begin, &end, permissions) != 3) return false;
  range.begin = begin;
  range.end = end;
  range.readable = permissions[0] == 'r';
  const size_t slash = line.find_first_of("/[");
  range.name = slash == std::string::npos ? std::string() : line.substr(slash);
  return true;
}

}  // namespace

Mapping MappingOf(const void* address) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  Mapping mapping;
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    Range range;
    if (ParseRange(line, range)) {
      inside = range.begin <= at && at < range.end;
      mapping.found = mapping.found || inside;
      continue;
    }
    // The flags line comes after its range's header line, so `inside` still speaks of the mapping
    // it describes.
    if (inside && line.rfind("VmFlags:", 0) == 0) {
      mapping.flags = line.substr(8);
      return mapping;
    }
  }
  return mapping;
}

int OccurrencesInMemory(std::string_view needle, const void* own) {
  constexpr size_t kTail = 16;
  if (needle.size() > kTail) needle = needle.substr(needle.size() - kTail);
  constexpr uintptr_t kLargest = uintptr_t{1} << 30;
  constexpr size_t kChunk = size_t{1} << 20;
  const auto own_at = reinterpret_cast<uintptr_t>(own);
  // The chunk is read into memory of its own, outside any heap, so that it is not scanned itself.
  void* buffer = ::mmap(nullptr, kChunk + needle.size(), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (buffer == MAP_FAILED) return -1;
  const auto buffer_at = reinterpret_cast<uintptr_t>(buffer);
  auto* bytes = static_cast<char*>(buffer);
  const base::UniqueFd mem(::open("/proc/self/mem", O_RDONLY | O_CLOEXEC));
  int found = 0;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    Range range;
    if (!ParseRange(line, range) || !range.readable) continue;
    if (range.end - range.begin > kLargest || range.name == "[vvar]" ||
        range.name == "[vsyscall]") {
      continue;
    }
    if ((range.begin <= own_at && own_at < range.end) ||
        (range.begin <= buffer_at && buffer_at < range.end)) {
      continue;
    }
    // Chunks overlap by the needle's length, so that no occurrence is cut in two.
    for (uintptr_t at = range.begin; at < range.end; at += kChunk) {
      const size_t want = std::min<uintptr_t>(kChunk + needle.size(), range.end - at);
      const ssize_t got = ::pread(mem.get(), bytes, want, static_cast<off_t>(at));
      // A range that cannot be read, or not to its end, is given up and the scan goes on with the
      // next one.
      if (got <= 0) break;
      const std::string_view text(bytes, static_cast<size_t>(got));
      // A hit at offset kChunk or later lies in the overlap and is left to the next chunk, which
      // finds it again: offset 1048576 here is offset 0 there. Without this bound it would count
      // twice.
      for (size_t hit = text.find(needle); hit != std::string_view::npos && hit < kChunk;
           hit = text.find(needle, hit + 1)) {
        ++found;
      }
    }
  }
  ::munmap(buffer, kChunk + needle.size());
  return found;
}

base::Secret RandomSecret(size_t size) {
  base::Secret secret = base::Secret::OfSize(size);
  std::random_device random;
  for (size_t i = 0; i < size; ++i) {
    secret.data()[i] = static_cast<char>('a' + random() % 26);
  }
  return secret;
}

}  // namespace quarrymint::testing
