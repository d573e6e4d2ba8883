/*
 * Keeps a 64-bit fingerprint of each record of a run in the catalogue, so that a later run of the
 * same task can tell which records are new. RecordPrint hashes one record, PrintComparer matches
 * new fingerprints against an earlier set, and MultisetDigest sums up a whole set whatever its
 * order. RunPrints moves the results in and out of the table RUNPRINTS: Store writes a run's row,
 * Latest returns the set to compare with, Find and Counts return what was stored about given runs.
 * Its methods that touch the database go through Ready first and turn a CatalogueError into a
 * JournalError.
 */
#include "journal/run_prints.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "base/file_stream.h"
#include "catalogue/error.h"
#include "journal/error.h"

namespace quarrymint::journal {
namespace {

// A row outlives its fingerprints: PRINTS becomes NULL once they are dropped, while the counts,
// digest and preview stay. RUNID is the primary key, so storing a run again replaces its row.
constexpr char kCreateTable[] =
    "create table if not exists RUNPRINTS(RUNID integer primary key, TASKID integer not null, "
    "PRINTCOUNT integer not null, OVERBOUND integer not null default 0, PREVRUN integer, "
    "PREVSTARTED text, ADDED integer not null default 0, REMOVED integer not null default 0, "
    "DIGEST text, CHANGESFILE text, CHANGESBYTES integer, PREVIEW text, PRINTS blob);"
    "create index if not exists RUNPRINTS_TASKID on RUNPRINTS(TASKID)";
constexpr char kHasTable[] =
    "select count(*) from sqlite_master where type = 'table' and name = 'RUNPRINTS'";
// The latest run of the task that ended ok and still has its fingerprints.
constexpr char kLatest[] =
    "select p.RUNID, r.STARTED, p.PRINTS from RUNPRINTS p join RUNLOG r on r.ID = p.RUNID "
    "where p.TASKID = ?1 and p.RUNID <> ?2 and r.OUTCOME = 'ok' and p.PRINTS is not null "
    "order by p.RUNID desc limit 1";
// A previous run of 0 and an empty changes file are stored as NULL; kSelectColumns turns them back
// into 0 and an empty string.
constexpr char kStore[] =
    "insert or replace into RUNPRINTS(RUNID, TASKID, PRINTCOUNT, OVERBOUND, PREVRUN, PREVSTARTED, "
    "ADDED, REMOVED, DIGEST, CHANGESFILE, CHANGESBYTES, PREVIEW, PRINTS) values (?1, ?2, ?3, ?4, "
    "nullif(?5, 0), ?6, ?7, ?8, ?9, nullif(?10, ''), ?11, ?12, ?13)";
// Older fingerprints of the task than its latest ok run that has them: no run compares with them
// any more.
constexpr char kDropOlder[] =
    "update RUNPRINTS set PRINTS = null where TASKID = ?1 and PRINTS is not null and RUNID < "
    "(select max(p.RUNID) from RUNPRINTS p join RUNLOG r on r.ID = p.RUNID where p.TASKID = ?1 "
    "and r.OUTCOME = 'ok' and p.PRINTS is not null)";
// Has no FROM clause, so that Find can add a column before it. RowOf reads these columns by
// position, so the order here and there must change together.
constexpr char kSelectColumns[] =
    "select RUNID, TASKID, PRINTCOUNT, OVERBOUND, coalesce(PREVRUN, 0), coalesce(PREVSTARTED, ''), "
    "ADDED, REMOVED, coalesce(DIGEST, ''), coalesce(CHANGESFILE, ''), coalesce(CHANGESBYTES, 0)";

// PreviewValue replaces both characters with spaces inside values, which is what lets
// DecodePreview split the text without any escaping.
constexpr char kValueSeparator = '\x1F';
constexpr char kRecordSeparator = '\x1E';

// `by` must lie between 1 and 63: a shift by 64 is undefined.
uint64_t Rotate(uint64_t x, int by) { return (x << by) | (x >> (64 - by)); }

// The finaliser of MurmurHash3's 64-bit variant: every input bit reaches every output bit.
uint64_t Avalanche(uint64_t h) {
  // Both kinds of step can be undone (a shift-xor, and a multiplication by an odd number modulo
  // 2^64), so two different inputs never give the same output.
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ULL;
  h ^= h >> 33;
  return h;
}

// Mixes one 8-byte block into the running hash, in the manner of MurmurHash3. The result depends
// on the order of the blocks, so swapped fields hash differently.
uint64_t Step(uint64_t h, uint64_t block) {
  block *= 0x87C37B91114253D5ULL;
  block = Rotate(block, 31);
  block *= 0x4CF5AD432745937FULL;
  h ^= block;
  return Rotate(h, 27) * 5 + 0x52DCE729;
}

struct Finalize {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// The catch blocks of RunPrints end here, so its callers see the journal's error type with the
// catalogue's path and the failed action in the message.
[[noreturn]] void Fail(const catalogue::Connection& connection, const char* doing,
                       const std::string& why) {
  throw JournalError(std::string("The run journal in \"") + connection.database_name() +
                     "\" could not be " + doing + ": " + why);
}

Statement Prepare(catalogue::Connection& connection, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  // Only the first statement of `sql` is compiled. On failure SQLite leaves `statement` null, and
  // finalizing null does nothing.
  if (sqlite3_prepare_v2(connection.handle(), sql, -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    throw catalogue::CatalogueError(sqlite3_errmsg(connection.handle()));
  }
  return Statement(statement);
}

// SQLITE_ROW and SQLITE_DONE are the normal results of a step; any other code but SQLITE_OK
// raises.
void Check(catalogue::Connection& connection, int code) {
  if (code != SQLITE_OK && code != SQLITE_ROW && code != SQLITE_DONE) {
    throw catalogue::CatalogueError(sqlite3_errmsg(connection.handle()));
  }
}

std::string Text(sqlite3_stmt* statement, int column) {
  // The text is fetched before its length, because sqlite3_column_bytes then counts the bytes of
  // the UTF-8 form just returned.
  const auto* text = sqlite3_column_text(statement, column);
  return text == nullptr
             ? std::string()
             : std::string(reinterpret_cast<const char*>(text),
                           static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

RunChanges RowOf(sqlite3_stmt* statement) {
  RunChanges changes;
  changes.run_id = sqlite3_column_int64(statement, 0);
  changes.task_id = sqlite3_column_int64(statement, 1);
  changes.prints = sqlite3_column_int64(statement, 2);
  changes.over_bound = sqlite3_column_int64(statement, 3) != 0;
  changes.previous_run = sqlite3_column_int64(statement, 4);
  changes.previous_started = Text(statement, 5);
  changes.added = sqlite3_column_int64(statement, 6);
  changes.removed = sqlite3_column_int64(statement, 7);
  // The digest is stored as hexadecimal text; an empty text, which stands for NULL, parses as 0.
  changes.digest = std::strtoull(Text(statement, 8).c_str(), nullptr, 16);
  changes.changes_file = Text(statement, 9);
  changes.changes_bytes = sqlite3_column_int64(statement, 10);
  return changes;
}

// A value fit for the preview: at most kPreviewCharacters characters, without the separators.
std::string PreviewValue(std::string_view value) {
  std::string kept;
  size_t characters = 0;
  for (const char c : value) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so the cut falls
    // only before a character's first byte. With a limit of 2, "añb" keeps "añ", which is three
    // bytes.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && characters++ == kPreviewCharacters) break;
    kept += c == kValueSeparator || c == kRecordSeparator ? ' ' : c;
  }
  return kept;
}

// `lead` is joined to the first value without a separator; DecodePreview takes it off again as the
// record's first character.
void AppendRecord(std::string& text, const char* lead, const std::vector<std::string>& values) {
  if (!text.empty()) text += kRecordSeparator;
  text += lead;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += kValueSeparator;
    text += PreviewValue(values[i]);
  }
}

std::vector<std::string> SplitValues(std::string_view record) {
  std::vector<std::string> values;
  size_t start = 0;
  while (true) {
    const size_t end = record.find(kValueSeparator, start);
    // At the last value `end` is npos and substr clamps the huge length to the rest of the record.
    // An empty record gives one empty value, not none.
    values.emplace_back(record.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return values;
}

}  // namespace

uint64_t RecordPrint(const std::vector<std::string>& fields) {
  // The field count and each field's length go into the hash, so {"ab", "c"} and {"a", "bc"} are
  // fed in differently although their bytes joined are the same.
  uint64_t h = 0x243F6A8885A308D3ULL ^ fields.size();
  for (const std::string& field : fields) {
    h = Step(h, field.size());
    const char* bytes = field.data();
    size_t left = field.size();
    for (; left >= 8; left -= 8, bytes += 8) {
      uint64_t block;
      std::memcpy(&block, bytes, 8);
      h = Step(h, block);
    }
    if (left > 0) {
      // The unused bytes of the last block are zero. A field that really ends in zero bytes still
      // differs by its length, mixed in above.
      uint64_t block = 0;
      std::memcpy(&block, bytes, left);
      h = Step(h, block);
    }
  }
  const uint64_t print = Avalanche(h);
  // 0 and 1 are reserved as slot markers in PrintComparer, so 0 becomes 2 and 1 becomes 3.
  return print <= 1 ? print + 2 : print;
}

uint64_t MultisetDigest(const std::vector<uint64_t>& prints) {
  // A sum of mixed values: the same for any order of the same fingerprints, and a record that
  // occurs twice counts twice.
  uint64_t sum = Avalanche(prints.size() + 0x9E3779B97F4A7C15ULL);
  // Each fingerprint is mixed before it is added: plain sums would make {2, 5} and {3, 4} equal.
  // The addition wraps modulo 2^64, which keeps it independent of order.
  for (const uint64_t print : prints) sum += Avalanche(print ^ 0x9E3779B97F4A7C15ULL);
  return sum;
}

namespace {

constexpr uint64_t kEmpty = 0;
constexpr uint64_t kMatched = 1;

}  // namespace

// Builds an open-addressing hash table with linear probing. Duplicates each take a slot of their
// own, so the table holds a multiset.
PrintComparer::PrintComparer(const std::vector<uint64_t>& earlier)
    : earlier_(static_cast<int64_t>(earlier.size())) {
  // The capacity is a power of two, as the mask needs, and at least one and a half times the
  // number of fingerprints: 100 of them need 150 and get 256 slots. Empty slots therefore remain,
  // and they are what ends every probe.
  size_t capacity = 16;
  while (capacity < earlier.size() + earlier.size() / 2) capacity *= 2;
  slots_.assign(capacity, kEmpty);
  mask_ = capacity - 1;
  for (uint64_t print : earlier) {
    // Fingerprints are well mixed: their low bits serve as the slot. A stored value of 0 or 1
    // (a catalogue written by other means) is taken as 2.
    if (print <= kMatched) print = 2;
    uint64_t at = print & mask_;
    while (slots_[at] != kEmpty) at = (at + 1) & mask_;
    slots_[at] = print;
  }
}

// Each call uses up one earlier copy, so it must be made once per record of the new run. With 7
// stored twice, three calls with 7 return false, false, true. `print` must not be 0 or 1, as
// RecordPrint ensures: a 1 would match slots already marked kMatched.
bool PrintComparer::Added(uint64_t print) {
  // Copies of one fingerprint lie in one run of slots; a matched copy stays in the run as
  // kMatched, so that the copies behind it are still found.
  for (uint64_t at = print & mask_; slots_[at] != kEmpty; at = (at + 1) & mask_) {
    if (slots_[at] == print) {
      slots_[at] = kMatched;
      ++matched_;
      return false;
    }
  }
  return true;
}

// The column names form the first record and each row follows with its sign. Columns A and B with
// an added row 1, 2 give A, 1F, B, 1E, +1, 1F, 2, where 1F and 1E are the separator bytes.
std::string EncodePreview(const std::vector<std::string>& columns,
                          const std::vector<RunChanges::PreviewRow>& rows) {
  std::string text;
  AppendRecord(text, "", columns);
  for (const RunChanges::PreviewRow& row : rows) {
    AppendRecord(text, row.added ? "+" : "-", row.fields);
  }
  return text;
}

// Replaces whatever both vectors held. Values come back as PreviewValue shortened them, not as the
// run read them.
void DecodePreview(std::string_view text, std::vector<std::string>& columns,
                   std::vector<RunChanges::PreviewRow>& rows) {
  columns.clear();
  rows.clear();
  if (text.empty()) return;
  size_t start = 0;
  bool first = true;
  while (true) {
    const size_t end = text.find(kRecordSeparator, start);
    const std::string_view record = text.substr(start, end - start);
    if (first) {
      columns = SplitValues(record);
      first = false;
    } else if (!record.empty()) {
      RunChanges::PreviewRow row;
      // Any first character other than '+' makes the row a removed one.
      row.added = record.front() == '+';
      row.fields = SplitValues(record.substr(1));
      rows.push_back(std::move(row));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

RunPrints::RunPrints(std::string catalogue_path, int busy_timeout_ms)
    : connection_(std::move(catalogue_path), busy_timeout_ms) {}

RunPrints::~RunPrints() = default;

// Returns whether RUNPRINTS exists, making it when `create` is set. It raises CatalogueError, so
// callers keep it inside their try block.
bool RunPrints::Ready(bool create) {
  if (!connection_.is_open()) {
    if (!base::FileExists(connection_.database_name())) {
      throw catalogue::CatalogueError("there is no such file");
    }
    connection_.Open();
  }
  { const catalogue::Transaction leftover(connection_); }
  // Only a found table is remembered. While it is missing each call looks again, since another
  // connection may have made it meanwhile.
  if (table_known_) return true;
  {
    catalogue::Query query(connection_);
    query.SetSql(kHasTable);
    query.Open();
    table_known_ = query.FieldAsInteger(0) > 0;
  }
  connection_.Commit();
  if (table_known_ || !create) return table_known_;
  catalogue::Transaction transaction(connection_);
  connection_.BeginImmediate();
  // Another process may have made the table between the check and this lock; "if not exists" then
  // leaves it as it is.
  connection_.ExecuteDirect(kCreateTable);
  transaction.Commit();
  table_known_ = true;
  return true;
}

// Returns nothing when the table is missing or no other run of the task qualifies. `except` keeps
// a run from being compared with itself. The query joins RUNLOG, so that table must exist once
// RUNPRINTS does.
std::optional<EarlierPrints> RunPrints::Latest(int64_t task_id, int64_t except) {
  try {
    if (!Ready(false)) return std::nullopt;
    catalogue::Transaction transaction(connection_);
    transaction.Start();
    const Statement statement = Prepare(connection_, kLatest);
    sqlite3_bind_int64(statement.get(), 1, task_id);
    sqlite3_bind_int64(statement.get(), 2, except);
    const int step = sqlite3_step(statement.get());
    // Checked before the test for a row, so that a failed step raises instead of passing for "no
    // earlier run".
    Check(connection_, step);
    if (step != SQLITE_ROW) return std::nullopt;
    EarlierPrints earlier;
    earlier.run_id = sqlite3_column_int64(statement.get(), 0);
    earlier.started = Text(statement.get(), 1);
    // The pointer belongs to the statement, so the bytes are copied out while it is still alive.
    // For an empty blob it is null, and the loop below then runs zero times.
    const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(statement.get(), 2));
    const size_t bytes = static_cast<size_t>(sqlite3_column_bytes(statement.get(), 2));
    earlier.prints.resize(bytes / 8);
    // Stored little-endian, whatever the machine.
    for (size_t i = 0; i < earlier.prints.size(); ++i) {
      uint64_t print = 0;
      // Goes from the highest byte down: the bytes 01 02 followed by six zeros give 0x0201.
      for (int b = 7; b >= 0; --b) print = (print << 8) | blob[i * 8 + static_cast<size_t>(b)];
      earlier.prints[i] = print;
    }
    transaction.Commit();
    return earlier;
  } catch (const catalogue::CatalogueError& e) {
    Fail(connection_, "read", e.what());
  }
}

void RunPrints::Store(const RunChanges& changes, const std::vector<uint64_t>& prints) {
  try {
    Ready(true);
    // The blob, digest and preview are prepared before BeginImmediate, so the write lock is not
    // held while they are built.
    std::string blob(prints.size() * 8, '\0');
    for (size_t i = 0; i < prints.size(); ++i) {
      uint64_t print = prints[i];
      for (size_t b = 0; b < 8; ++b, print >>= 8) blob[i * 8 + b] = static_cast<char>(print & 0xFF);
    }
    char digest[24];
    std::snprintf(digest, sizeof digest, "%016llx",
                  static_cast<unsigned long long>(changes.digest));
    const std::string preview = EncodePreview(changes.columns, changes.preview);
    catalogue::Transaction transaction(connection_);
    // The new row and the clearing of older fingerprints are committed together.
    connection_.BeginImmediate();
    {
      const Statement statement = Prepare(connection_, kStore);
      sqlite3_stmt* s = statement.get();
      sqlite3_bind_int64(s, 1, changes.run_id);
      sqlite3_bind_int64(s, 2, changes.task_id);
      sqlite3_bind_int64(s, 3, changes.prints);
      sqlite3_bind_int64(s, 4, changes.over_bound ? 1 : 0);
      sqlite3_bind_int64(s, 5, changes.previous_run);
      sqlite3_bind_text(s, 6, changes.previous_started.c_str(),
                        static_cast<int>(changes.previous_started.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(s, 7, changes.added);
      sqlite3_bind_int64(s, 8, changes.removed);
      sqlite3_bind_text(s, 9, digest, -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(s, 10, changes.changes_file.c_str(),
                        static_cast<int>(changes.changes_file.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(s, 11, changes.changes_bytes);
      sqlite3_bind_text(s, 12, preview.c_str(), static_cast<int>(preview.size()), SQLITE_TRANSIENT);
      // NULL means that no fingerprints were kept, and Latest skips such a run. A run that simply
      // had no records stores an empty blob instead, so it can be compared with and every later
      // record counts as added.
      if (prints.empty() && changes.over_bound) {
        sqlite3_bind_null(s, 13);
      } else {
        // SQLITE_STATIC makes SQLite read `blob` in place, so it must live until the statement is
        // finalized; it is declared outside this block.
        sqlite3_bind_blob64(s, 13, blob.data(), blob.size(), SQLITE_STATIC);
      }
      Check(connection_, sqlite3_step(s));
    }
    {
      // If runs 5 and 8 ended ok and run 9 is stored while not yet ok, only fingerprints below 8
      // are cleared, so 8 stays available should 9 fail. Without any ok run the subquery is NULL
      // and nothing is cleared.
      const Statement statement = Prepare(connection_, kDropOlder);
      sqlite3_bind_int64(statement.get(), 1, changes.task_id);
      Check(connection_, sqlite3_step(statement.get()));
    }
    transaction.Commit();
  } catch (const catalogue::CatalogueError& e) {
    Fail(connection_, "written", e.what());
  }
}

std::optional<RunChanges> RunPrints::Find(int64_t run_id) {
  try {
    if (!Ready(false)) return std::nullopt;
    catalogue::Transaction transaction(connection_);
    transaction.Start();
    const Statement statement = Prepare(
        connection_,
        (std::string(kSelectColumns) + ", coalesce(PREVIEW, '') from RUNPRINTS where RUNID = ?1")
            .c_str());
    sqlite3_bind_int64(statement.get(), 1, run_id);
    const int step = sqlite3_step(statement.get());
    Check(connection_, step);
    if (step != SQLITE_ROW) return std::nullopt;
    RunChanges changes = RowOf(statement.get());
    // PREVIEW is column 11, right after the eleven columns of kSelectColumns.
    DecodePreview(Text(statement.get(), 11), changes.columns, changes.preview);
    transaction.Commit();
    return changes;
  } catch (const catalogue::CatalogueError& e) {
    Fail(connection_, "read", e.what());
  }
}

// The results have no column names or preview. Ids without a row are absent from the map, and an
// empty list returns before the catalogue is opened.
std::map<int64_t, RunChanges> RunPrints::Counts(const std::vector<int64_t>& run_ids) {
  std::map<int64_t, RunChanges> found;
  try {
    if (run_ids.empty() || !Ready(false)) return found;
    catalogue::Transaction transaction(connection_);
    transaction.Start();
    const Statement statement = Prepare(
        connection_, (std::string(kSelectColumns) + " from RUNPRINTS where RUNID = ?1").c_str());
    for (const int64_t id : run_ids) {
      // A statement that has been stepped must be reset before SQLite accepts a new binding.
      sqlite3_reset(statement.get());
      sqlite3_bind_int64(statement.get(), 1, id);
      const int step = sqlite3_step(statement.get());
      Check(connection_, step);
      if (step == SQLITE_ROW) found.emplace(id, RowOf(statement.get()));
    }
    transaction.Commit();
  } catch (const catalogue::CatalogueError& e) {
    Fail(connection_, "read", e.what());
  }
  return found;
}

}  // namespace quarrymint::journal
