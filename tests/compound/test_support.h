#ifndef QUARRYMINT_TESTS_COMPOUND_TEST_SUPPORT_H_
#define QUARRYMINT_TESTS_COMPOUND_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/memory_stream.h"
#include "compound/ole_storage.h"

namespace quarrymint::compound::testing {

using Bytes = std::vector<uint8_t>;

inline uint32_t U32(const Bytes& b, size_t offset) {
  return static_cast<uint32_t>(b.at(offset)) | (static_cast<uint32_t>(b.at(offset + 1)) << 8) |
         (static_cast<uint32_t>(b.at(offset + 2)) << 16) |
         (static_cast<uint32_t>(b.at(offset + 3)) << 24);
}
inline uint16_t U16(const Bytes& b, size_t offset) {
  return static_cast<uint16_t>(b.at(offset) | (b.at(offset + 1) << 8));
}
inline void Put32(Bytes& b, size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(offset + i) = static_cast<uint8_t>(v >> (8 * i));
}
inline void Put16(Bytes& b, size_t offset, uint16_t v) {
  b.at(offset) = static_cast<uint8_t>(v);
  b.at(offset + 1) = static_cast<uint8_t>(v >> 8);
}
// File offset of sector n (512-byte sectors behind a 512-byte header).
inline size_t SectorAt(uint32_t n) { return static_cast<size_t>(n) * 512 + 512; }

// Deterministic, non-periodic content: a stream of `size` bytes from a small generator.
inline Bytes Pattern(size_t size, uint32_t seed = 1) {
  Bytes out(size);
  uint32_t x = seed * 2654435761u + 12345;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<uint8_t>(x >> 16);
  }
  return out;
}

// A memory stream holding `bytes`, positioned at 0.
inline std::unique_ptr<base::MemoryStream> StreamOf(const Bytes& bytes) {
  auto s = std::make_unique<base::MemoryStream>();
  s->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  s->SetPosition(0);
  return s;
}

// Writes a container holding `source` as "Workbook" into memory and returns its bytes.
inline Bytes WriteToMemory(const Bytes& source, const std::string& name = "Workbook") {
  auto src = StreamOf(source);
  base::MemoryStream out;
  TOLEStorage().WriteCompoundFile(out, *src, name);
  return out.Bytes();
}

// "" when equal; otherwise the first differing offset with a hex window of both sides.
inline std::string FirstDifference(const Bytes& actual, const Bytes& expected) {
  const size_t n = std::min(actual.size(), expected.size());
  size_t i = 0;
  while (i < n && actual[i] == expected[i]) ++i;
  if (i == n && actual.size() == expected.size()) return "";
  std::string out = "first difference at offset " + std::to_string(i) + " (sector " +
                    std::to_string((static_cast<long>(i) - 512) / 512) + ", lengths " +
                    std::to_string(actual.size()) + " vs " + std::to_string(expected.size()) +
                    ")\n";
  auto window = [&](const char* label, const Bytes& b) {
    out += label;
    char hex[4];
    for (size_t k = i - std::min<size_t>(i, 8); k < std::min(b.size(), i + 16); ++k) {
      std::snprintf(hex, sizeof hex, "%02X ", b[k]);
      out += hex;
    }
    out += "\n";
  };
  window("actual:   ", actual);
  window("expected: ", expected);
  return out;
}

}  // namespace quarrymint::compound::testing

#endif  // QUARRYMINT_TESTS_COMPOUND_TEST_SUPPORT_H_
