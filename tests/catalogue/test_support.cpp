/*
 * Records the SQL that connections run, converts wall-clock times of the fixed test zone, and
 * decodes Base64. The recorder registers an automatic SQLite extension that puts a trace callback
 * on each connection as it opens, so it must be built before the connections it is to watch. The
 * callback appends to one process-wide Recording, which recorders share and Start and Stop switch
 * on and off.
 */
#include "test_support.h"

#include <stdlib.h>
#include <time.h>

#include <cstdlib>
#include <filesystem>

#include "gtest/gtest.h"

namespace quarrymint::catalogue::testing {
namespace {

struct Recording {
  bool on = false;
  std::vector<StatementRecorder::Entry> entries;
};

Recording& TheRecording() {
  static Recording recording;
  return recording;
}

int OnTrace(unsigned type, void*, void* p, void*) {
  // A connection keeps its callback after the recorder has gone, so the flag, not the callback's
  // presence, decides whether to record.
  if (type != SQLITE_TRACE_STMT || !TheRecording().on) return 0;
  auto* statement = static_cast<sqlite3_stmt*>(p);
  StatementRecorder::Entry entry;
  if (const char* sql = sqlite3_sql(statement)) entry.sql = sql;
  // SQLite allocates this text for the caller, who must free it with sqlite3_free. It is null when
  // memory runs out or the text would pass the length limit.
  if (char* expanded = sqlite3_expanded_sql(statement)) {
    entry.expanded = expanded;
    sqlite3_free(expanded);
  }
  TheRecording().entries.push_back(std::move(entry));
  return 0;
}

int InstallTrace(sqlite3* db, char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, OnTrace, nullptr);
  return SQLITE_OK;
}

}  // namespace

StatementRecorder::StatementRecorder() {
  // SQLite takes the entry point as a plain function pointer and calls it with InstallTrace's real
  // signature, so the cast is required.
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(&InstallTrace));
}

StatementRecorder::~StatementRecorder() {
  Stop();
  sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&InstallTrace));
}

void StatementRecorder::Start() {
  // Entries are dropped here and not in Stop, so a test can stop first and read them afterwards.
  TheRecording().entries.clear();
  TheRecording().on = true;
}

void StatementRecorder::Stop() { TheRecording().on = false; }

std::vector<std::string> StatementRecorder::Sql() const {
  std::vector<std::string> out;
  for (const Entry& e : TheRecording().entries) out.push_back(e.sql);
  return out;
}

std::vector<std::string> StatementRecorder::Expanded() const {
  std::vector<std::string> out;
  for (const Entry& e : TheRecording().entries) out.push_back(e.expanded);
  return out;
}

const std::vector<StatementRecorder::Entry>& StatementRecorder::entries() const {
  return TheRecording().entries;
}

std::chrono::system_clock::time_point LocalMoment(int year, int month, int day, int hour,
                                                  int minute, int second) {
  // Local time runs two hours ahead, so 1970-01-02 00:00:00 counts 86400 local seconds and becomes
  // Unix time 79200.
  return std::chrono::system_clock::time_point(
             std::chrono::seconds(LocalSeconds(year, month, day, hour, minute, second))) -
         kZoneOffset;
}

long long LocalSeconds(int year, int month, int day, int hour, int minute, int second) {
  using namespace std::chrono;
  const sys_days date =
      year_month_day(std::chrono::year(year), std::chrono::month(month), std::chrono::day(day));
  return (date + hours(hour) + minutes(minute) + seconds(second)).time_since_epoch().count();
}

std::optional<std::string> DecodeBase64(const std::string& text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < text.size(); i += 4) {
    unsigned value = 0;
    int padding = 0;
    for (size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      value <<= 6;
      if (c == '=') {
        // Padding may stand only in the last two places of the last group.
        if (i + 4 != text.size() || j < 2) return std::nullopt;
        ++padding;
        continue;
      }
      if (padding > 0) return std::nullopt;
      const size_t index = kAlphabet.find(c);
      if (index == std::string::npos) return std::nullopt;
      value |= static_cast<unsigned>(index);
    }
    // Four characters make 24 bits, and each '=' costs one byte: "TQ==" gives 0x4D0000 and yields
    // just "M".
    out += static_cast<char>((value >> 16) & 0xFF);
    if (padding < 2) out += static_cast<char>((value >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(value & 0xFF);
  }
  return out;
}

}  // namespace quarrymint::catalogue::testing
