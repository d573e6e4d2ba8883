/*
 * Helpers for tests that compare binary output. Expected bytes are written as hex text and parsed,
 * then compared with a result that reports the first difference and its surroundings. Record
 * streams are cut at their headers by little-endian readers, so a test can look at one record's id
 * and data instead of raw offsets.
 */
#ifndef QUARRYMINT_TESTS_BIFF8_TEST_SUPPORT_H_
#define QUARRYMINT_TESTS_BIFF8_TEST_SUPPORT_H_

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/command.h"
#include "tests/support/scratch.h"

namespace quarrymint::biff8::testing {

// "09 08 1a" -> {0x09, 0x08, 0x1A}; blanks are ignored.
inline std::vector<uint8_t> ParseHex(std::string_view hex) {
  std::vector<uint8_t> out;
  // Holds the first digit of a pair, or -1 while none is waiting. Digits must come in pairs, but
  // blanks may stand anywhere.
  int high = -1;
  for (char ch : hex) {
    if (std::isspace(static_cast<unsigned char>(ch))) continue;
    const int v = std::isdigit(static_cast<unsigned char>(ch))
                      ? ch - '0'
                      : std::tolower(static_cast<unsigned char>(ch)) - 'a' + 10;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

inline std::string HexWindow(const std::vector<uint8_t>& bytes, size_t at) {
  std::ostringstream out;
  // Tested first because size_t is unsigned and 3 - 8 would wrap. Offset 20 shows bytes 12 to 27,
  // with byte 20 in brackets.
  const size_t from = at >= 8 ? at - 8 : 0;
  for (size_t i = from; i < bytes.size() && i < at + 8; ++i) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
    out << (i == at ? "[" : "") << buf << (i == at ? "]" : "") << ' ';
  }
  return out.str();
}

// Equal bytes, or the first differing offset with a window of both sides around it.
inline ::testing::AssertionResult SameBytes(const std::vector<uint8_t>& actual,
                                            const std::vector<uint8_t>& expected) {
  // When one side is a prefix of the other, the search stops at the shorter length and the size
  // test below turns that into a failure at that offset.
  const size_t n = std::min(actual.size(), expected.size());
  size_t i = 0;
  while (i < n && actual[i] == expected[i]) ++i;
  if (i == n && actual.size() == expected.size()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "first difference at offset " << i << " (sizes " << actual.size() << " and "
         << expected.size() << ")\n  actual:   " << HexWindow(actual, i)
         << "\n  expected: " << HexWindow(expected, i);
}

// Little-endian; `at` throws std::out_of_range for a read past the end.
inline uint16_t U16At(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8);
}

inline uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(U16At(b, at)) | static_cast<uint32_t>(U16At(b, at + 2)) << 16;
}

// One record of a BIFF stream, found by walking the 4-byte headers.
struct Record {
  // Offset of the header, not of the data, which starts four bytes later.
  size_t offset;
  uint16_t id;
  std::vector<uint8_t> data;
};

inline std::vector<Record> SplitRecords(const std::vector<uint8_t>& stream) {
  std::vector<Record> records;
  size_t at = 0;
  // One to three bytes left over cannot form a header; they end the walk and are reported by the
  // check after the loop.
  while (at + 4 <= stream.size()) {
    const uint16_t id = U16At(stream, at);
    const uint16_t length = U16At(stream, at + 2);
    // A length beyond the end leaves no way to find the next header, so the walk stops and returns
    // the records found so far.
    if (at + 4 + length > stream.size()) {
      ADD_FAILURE() << "record at " << at << " runs past the end";
      break;
    }
    records.push_back(
        {at, id, std::vector<uint8_t>(stream.begin() + at + 4, stream.begin() + at + 4 + length)});
    at += 4 + length;
  }
  EXPECT_EQ(at, stream.size()) << "trailing bytes after the last record";
  return records;
}

inline std::string Hex(std::string_view bytes) {
  std::string out;
  static const char kDigits[] = "0123456789abcdef";
  for (unsigned char ch : bytes) {
    out.push_back(kDigits[ch >> 4]);
    out.push_back(kDigits[ch & 15]);
  }
  return out;
}

// Running a command, splitting its output into lines and scratch folders come from the test
// library every test program shares.
using quarrymint::testing::CommandResult;
using quarrymint::testing::Lines;
using quarrymint::testing::RunCommand;
using quarrymint::testing::ShellQuote;
using quarrymint::testing::TempDir;

}  // namespace quarrymint::biff8::testing

#endif  // QUARRYMINT_TESTS_BIFF8_TEST_SUPPORT_H_
