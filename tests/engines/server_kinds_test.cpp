// Every common column type of PostgreSQL and of MariaDB through a whole run: each value's cell text
// as the text-form rules give it, NULLs as empty cells, texts in any script, long texts and binary
// values cut at a cell's 32,767 UTF-16 units.
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "engines/error.h"
#include "engines/postgresql/postgresql_connection.h"
#include "engines/postgresql/postgresql_query.h"
#include "gtest/gtest.h"
#include "tests/engines/server_run_fixture.h"
#include "tests/support/command.h"
#include "tests/support/result_cells.h"

namespace quarrymint::engines::testing {
namespace {

using runner::testing::ReadBook;
using runner::testing::ReadWithXlrd;
using Rows = std::vector<std::vector<std::string>>;

// Repeats whole pieces, so a character of several bytes is never split: Repeat("\xC3\xBC", 2) is
// four bytes, two characters. Zero times gives an empty string.
std::string Repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// 40,000 characters of two bytes each, cut to a cell's 32,767; an emoji (two units) that would
// straddle the limit, left out whole; 20,000 bytes of 0xAB as 32,767 hexadecimal digits.
const std::string kLongText = Repeat("\xC3\xBC", 40000);
// The limit counts UTF-16 units, not bytes. Each of these characters is one unit and two bytes, so
// the full cell is 65,534 bytes of UTF-8.
const std::string kLongTextCell = Repeat("\xC3\xBC", 32767);
// The stored value is 32,766 letters, an emoji and a "b". The emoji would need units 32,767 and
// 32,768, so the cell ends before it, one unit short of the limit, and the "b" isn't moved up into
// the gap.
const std::string kStraddleCell = std::string(32766, 'a');
// 16,383 pairs are 32,766 digits and the last "A" makes 32,767. The cut may fall in the middle of
// a byte, unlike the cut in a text.
const std::string kLongBinaryCell = Repeat("AB", 16383) + "A";
// Put between quotes in the SQL as it stands, so it must not contain a single quote.
constexpr char kScripts[] = "Grüße, 日本語 😀";

// The table of every common PostgreSQL type: a record of values, one of NULLs, one of edge values.
void CreatePostgresqlKinds(Server& server) {
  // The table goes before the type, because its column e depends on mood. The time zone set for
  // the database holds only for sessions that begin later, such as those of the runs, and gives
  // the "+00" in the expected tstz texts.
  server.Exec(
      "alter database qm set timezone to 'UTC';"
      "drop table if exists kinds; drop type if exists mood; create type mood as enum ('calm', "
      "'tense');"
      "create table kinds(id integer, b boolean, i2 smallint, i4 integer, i8 bigint, n "
      "numeric(40,10), f4 real, f8 double precision, d date, ts timestamp(6), tstz timestamptz, tm "
      "time, iv interval, t text, t2 text, vc varchar(40), ch char(5), by bytea, j jsonb, u uuid, "
      "arr integer[], e mood);"
      "insert into kinds values (1, true, -32768, 2147483647, -9223372036854775808, "
      "123456789012345678901234567890.0123456789, 1.5, 3.141592653589793, '2026-12-14', "
      "'1992-11-30 15:17:00.123456', '2026-12-14 15:31:42+00', '23:59:59', '1 day 02:03:04', "
      "'" +
      std::string(kScripts) +
      "', 'naïve café', 'x', 'ab', '\\x00ffa5', '{\"a\": [1, 2]}', "
      "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '{1,2,3}', 'tense');"
      "insert into kinds(id) values (2);"
      "insert into kinds values (3, false, 0, 0, 0, -0.5, 'NaN', 1e20, '0044-03-15 BC', "
      "'2026-12-14 00:00:00', 'infinity', '00:00:00', '-1 year', repeat('ü', 40000), "
      "repeat('a', 32766) || '😀b', '', '', decode(repeat('ab', 20000), 'hex'), '[]', null, '{}', "
      "'calm');");
}

// Two ways to check a run: RunAndRead returns the cells of an .xls file as texts, and
// RunAndCompare has a script compare an .xlsx or .csv file with typed cells. Both return a failed
// run as a value that can't equal the expected one, so the failure message tells what went wrong.
class KindsTest : public ::testing::Test, public ServerRunFixture {
 protected:
  // Runs `sql` as a task whose results are of `format` and reads the file back with `reader`
  // against `header` and `rows` (each cell "<type>:<value>", type n, b, d or s; "" for none).
  std::string RunAndCompare(Server& server, const std::string& sql, const std::string& format,
                            const std::string& reader, const std::vector<std::string>& header,
                            const Rows& rows) {
    folder_.set_format(format);
    const int64_t id = AddTask("Kinds", sql, server.Uri());
    const auto run = runner_->RunTask(id);
    // Set back before the early returns below, so that a failed run doesn't leave its format to
    // the next one. RunAndRead relies on the default.
    folder_.set_format("");
    if (!run) return "(no session)";
    if (!run->file_name.ends_with("." + format)) return "(file " + run->file_name + ")";
    std::vector<quarrymint::testing::ExpectedCell> cells;
    // The header is row 0 and text in each format, so it needs no type prefix from the caller.
    for (size_t c = 0; c < header.size(); ++c) cells.push_back({0, 0, static_cast<int>(c), 's', header[c]});
    for (size_t r = 0; r < rows.size(); ++r) {
      for (size_t c = 0; c < rows[r].size(); ++c) {
        const std::string& cell = rows[r][c];
        // An empty string stands for no cell at all and gets no entry. A row may also be shorter
        // than the header: {"n:2"} expects a single cell.
        if (cell.empty()) continue;
        // Splits "n:-0.5" into the type 'n' and the value "-0.5". The row is r + 1 because the
        // header takes row 0.
        cells.push_back({0, static_cast<int64_t>(r + 1), static_cast<int>(c), cell[0],
                         cell.substr(2)});
      }
    }
    // Holds the expected cells and the script's working files, and has to live until the script
    // has ended.
    quarrymint::testing::TempDir work;
    quarrymint::testing::WriteExpectedCells(work.File("expected.json"),
                                            {format == "csv" ? "csv" : "My Worksheet"}, cells);
    // The script's output is the result: "equal" and a line end if all is as expected, otherwise
    // text that shows up in the failed EXPECT_EQ.
    return quarrymint::testing::ReadResultCells(QM_PYTHON, QM_READ_RESULT, reader, run->file_name,
                                                work.path(), work.File("expected.json"))
        .output;
  }

  Rows RunAndRead(Server& server, const std::string& sql) {
    const int64_t id = AddTask("Kinds", sql, server.Uri());
    const auto run = runner_->RunTask(id);
    if (!run) return {{"(no session)"}};
    const ReadBook book = ReadWithXlrd(run->file_name);
    // Exactly one sheet is expected, as the tables here have only a few records. More than one
    // counts as unreadable, so no sheet is dropped silently.
    if (!book.opened || book.sheets.size() != 1) return {{"(unreadable) " + book.error}};
    return book.sheets[0].rows;
  }
};

TEST_F(KindsTest, PostgresqlTypesAsCellTexts) {
  Server* server = nullptr;
  ASSERT_NO_THROW(server = &SharedPostgresql());
  CreatePostgresqlKinds(*server);
  // Sorted by id, so row 0 is the header and row r is the record with id r.
  const Rows rows = RunAndRead(*server, "select * from kinds order by id");
  // clang-format off
  const Rows expected = {
      {"id", "b", "i2", "i4", "i8", "n", "f4", "f8", "d", "ts", "tstz", "tm", "iv", "t", "t2", "vc",
       "ch", "by", "j", "u", "arr", "e"},
      {"1", "TRUE", "-32768", "2147483647", "-9223372036854775808",
       "123456789012345678901234567890.0123456789", "1.5", "3.14159265358979", "12/14/2026",
       "11/30/1992 15:17:00", "2026-12-14 15:31:42+00", "23:59:59", "1 day 02:03:04", kScripts,
       "naïve café", "x", "ab   ", "00FFA5", "{\"a\": [1, 2]}",
       "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", "{1,2,3}", "tense"},
      {"2", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", ""},
      {"3", "FALSE", "0", "0", "0", "-0.5000000000", "NAN", "1E20", "03/15/-0044", "12/14/2026",
       "infinity", "00:00:00", "-1 years", kLongTextCell, kStraddleCell, "", "     ",
       kLongBinaryCell, "[]", "", "{}", "calm"},
  };
  // clang-format on
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    // Fatal, because the loop below indexes both rows with the same c.
    ASSERT_EQ(rows[r].size(), expected[r].size()) << "row " << r;
    for (size_t c = 0; c < rows[r].size(); ++c) {
      EXPECT_EQ(rows[r][c], expected[r][c]) << "row " << r << ", column " << expected[0][c];
    }
  }
  // The server holds the whole long text; the cell its first 32,767 units.
  EXPECT_EQ(server->Select("select t from kinds where id = 3").at(0).at(0), kLongText);

  // The same result as typed .xlsx cells, and as .csv texts in the plain forms.
  const std::string sql = "select * from kinds order by id";
  // clang-format off
  const Rows typed = {
      {"n:1", "b:true", "n:-32768", "n:2147483647", "s:-9223372036854775808",
       "s:123456789012345678901234567890.0123456789", "n:1.5", "n:3.14159265358979",
       "d:2026-12-14 00:00:00", "d:1992-11-30 15:17:00", "s:2026-12-14 15:31:42+00", "s:23:59:59",
       "s:1 day 02:03:04", std::string("s:") + kScripts, "s:naïve café", "s:x", "s:ab   ",
       "s:00FFA5", "s:{\"a\": [1, 2]}", "s:a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", "s:{1,2,3}",
       "s:tense"},
      {"n:2"},
      {"n:3", "b:false", "n:0", "n:0", "n:0", "n:-0.5", "s:NAN", "n:1e20", "s:-0044-03-15",
       "d:2026-12-14 00:00:00", "s:infinity", "s:00:00:00", "s:-1 years", "s:" + kLongTextCell,
       "s:" + kStraddleCell, "", "s:     ", "s:" + kLongBinaryCell, "s:[]", "", "s:{}", "s:calm"},
  };
  // In .csv every cell is text and dates are in ISO form. The midnight timestamp keeps its
  // "00:00:00" here, while the .xls cell shows just "12/14/2026". The numeric keeps its ten
  // decimals, "-0.5000000000", where the .xlsx cell is the number -0.5.
  const Rows texts = {
      {"s:1", "s:TRUE", "s:-32768", "s:2147483647", "s:-9223372036854775808",
       "s:123456789012345678901234567890.0123456789", "s:1.5", "s:3.14159265358979",
       "s:2026-12-14", "s:1992-11-30 15:17:00", "s:2026-12-14 15:31:42+00", "s:23:59:59",
       "s:1 day 02:03:04", std::string("s:") + kScripts, "s:naïve café", "s:x", "s:ab   ",
       "s:00FFA5", "s:{\"a\": [1, 2]}", "s:a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", "s:{1,2,3}",
       "s:tense"},
      {"s:2"},
      {"s:3", "s:FALSE", "s:0", "s:0", "s:0", "s:-0.5000000000", "s:NAN", "s:1E20",
       "s:-0044-03-15", "s:2026-12-14 00:00:00", "s:infinity", "s:00:00:00", "s:-1 years",
       "s:" + kLongTextCell, "s:" + kStraddleCell, "", "s:     ", "s:" + kLongBinaryCell, "s:[]",
       "", "s:{}", "s:calm"},
  };
  // clang-format on
  EXPECT_EQ(RunAndCompare(*server, sql, "xlsx", "openpyxl", expected[0], typed), "equal\n");
  // Each call adds a task and runs the query again, so the files are independent of each other.
  EXPECT_EQ(RunAndCompare(*server, sql, "csv", "csv", expected[0], texts), "equal\n");
}

// What a query over a session of its own gave: the header and the records, then the error's
// message if it failed; whether the records came as COPY's output.
struct Fetched {
  // Row 0 holds the column names. Stays empty if the query couldn't be opened, and keeps the
  // records read before a later error.
  Rows rows;
  std::string error;
  // Stays false if OpenQuery itself fails, as with a table that doesn't exist.
  bool by_copy = false;
};

// Opens a session for this one query, so that neither route can be affected by what the other left
// behind.
Fetched FetchBy(const Server& server, postgresql::FetchRoute route, const std::string& sql) {
  postgresql::PostgresqlConnection connection;
  connection.set_fetch_route(route);
  // Outside the try block: a failed log-on is no result to compare, and its exception ends the
  // test.
  connection.LogOn({kServerUser, kServerPassword}, server.Uri());
  Fetched fetched;
  try {
    const std::unique_ptr<Query> query = connection.OpenQuery(sql);
    // Read before the first record, so the route is known even if fetching then fails. The cast to
    // a reference throws if the query is of another class.
    fetched.by_copy = dynamic_cast<postgresql::PostgresqlQuery&>(*query).by_copy();
    // The header row is added only once the query is open, which sets a failed open (no rows)
    // apart from a failure at the first record (the header alone).
    fetched.rows.emplace_back();
    for (int c = 0; c < query->FieldCount(); ++c) fetched.rows[0].push_back(query->FieldName(c));
    std::vector<std::string> fields;
    while (query->NextRow(fields)) fetched.rows.push_back(fields);
  } catch (const EngineError& e) {
    // For "select 1/(g - 3)" over 1 to 5, rows now holds the header, "0" and "-1", and error the
    // division by zero at g = 3.
    fetched.error = e.what();
  }
  return fetched;
}

// A file that can't be opened gives an empty string and no error, so the caller has to check the
// size before it compares two files.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The texts that COPY's text format escapes, and one that looks like its NULL.
constexpr char kEscapedValues[] =
    R"sql(insert into kinds(id, t, t2, vc, ch, j, arr) values (4,
      E'tab\there\nline\\back\rcr\x01\x0b\x0c\x08 end', '\N', E'\\', E'\t',
      '{"k": "a\nb\\c\t", "\\N": null}', '{1,NULL,3}'))sql";

TEST_F(KindsTest, PostgresqlCopyGivesTheCellsAndTheFileThatRowByRowGives) {
  Server* server = nullptr;
  ASSERT_NO_THROW(server = &SharedPostgresql());
  CreatePostgresqlKinds(*server);
  // Adds the record with id 4, whose texts hold tabs, line ends, backslashes and control
  // characters.
  server->Exec(kEscapedValues);
  const std::string sql = "select * from kinds order by id";
  const Fetched by_rows = FetchBy(*server, postgresql::FetchRoute::kRowByRow, sql);
  const Fetched by_copy = FetchBy(*server, postgresql::FetchRoute::kCopyWherePossible, sql);
  // Makes sure that two routes were really taken; otherwise the comparison below would compare one
  // route with itself.
  EXPECT_FALSE(by_rows.by_copy);
  EXPECT_TRUE(by_copy.by_copy);
  ASSERT_EQ(by_rows.error, "");
  ASSERT_EQ(by_copy.error, "");
  // The header and four records, which puts the record with the escapes at index 4.
  ASSERT_EQ(by_rows.rows.size(), 5u);
  EXPECT_EQ(by_copy.rows, by_rows.rows);
  // The escapes undone: the server's own texts.
  const std::vector<std::string>& escaped = by_copy.rows[4];
  // Columns are counted from 0 in the order of the table: 13 is t, 14 t2, 15 vc, 16 ch and 20 arr.
  EXPECT_EQ(escaped[13], "tab\there\nline\\back\rcr\x01\x0b\x0c\x08 end");
  // COPY writes NULL as \N, so a text that really is a backslash and an N has to come back as
  // those two characters and not as an empty cell.
  EXPECT_EQ(escaped.at(14), "\\N");
  EXPECT_EQ(escaped.at(15), "\\");
  // char(5) pads the tab with four spaces, and these must survive as well.
  EXPECT_EQ(escaped.at(16), "\t    ");
  // A NULL inside an array is part of the array's text and has nothing to do with COPY's marker.
  EXPECT_EQ(escaped.at(20), "{1,NULL,3}");

  // The files the two routes write hold the same bytes, a result of two worksheets too.
  for (const std::string& query_sql :
       {sql, std::string("select g, g::text || E'\\t' || repeat('y', g % 7) as s, g * 0.5 as h "
                         "from generate_series(1, 70000) g")}) {
    SCOPED_TRACE(query_sql);
    // Filled with one file name for each route, row by row first.
    std::vector<std::string> files;
    for (const auto route :
         {postgresql::FetchRoute::kRowByRow, postgresql::FetchRoute::kCopyWherePossible}) {
      postgresql::PostgresqlConnection connection;
      connection.set_fetch_route(route);
      connection.LogOn({kServerUser, kServerPassword}, server->Uri());
      // Declared after the connection, so it is destroyed before the session that it reads from.
      std::unique_ptr<Query> query;
      // The number passed here is "1" for the first route and "2" for the second, which gives the
      // two runs of the same task name different numbers.
      files.push_back(runner::runSQL(connection, query, query_sql, std::to_string(files.size() + 1),
                                     "Same", view_, folder_, clock_)
                          .file_name);
    }
    const std::string first = FileBytes(files[0]);
    // Rules out that two missing or almost empty files count as equal.
    EXPECT_GT(first.size(), 4096u);
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both files in full on a failure.
    EXPECT_TRUE(first == FileBytes(files[1])) << files[0] << " and " << files[1] << " differ";
  }
}

TEST_F(KindsTest, PostgresqlStatementsThatCopyDoesNotTakeGoRowByRow) {
  Server* server = nullptr;
  ASSERT_NO_THROW(server = &SharedPostgresql());
  // The table starts empty, because the count at the end of the test depends on it. The
  // procedure's inout parameters make "call" return a record.
  server->Exec(
      "drop table if exists marks; create table marks(n integer);"
      "create or replace procedure swap(inout a integer, inout b integer) language plpgsql as "
      "$$ declare c integer := a; begin a := b; b := c; end $$");
  // by_copy tells which route the statement must take when COPY is allowed. A closing semicolon
  // sends a plain select row by row, while a comment at the end, or a ")" in a string or a
  // comment, must not hinder COPY.
  const struct {
    const char* sql;
    bool by_copy;
    bool fails;
  } cases[] = {
      {"show DateStyle", false, false},
      {"explain select 1", false, false},
      {"call swap(1, 2)", false, false},
      {"select 1 as one;", false, false},
      {"select 1 as one -- a comment to the end", true, false},
      {"values (1, 'x'), (2, null)", true, false},
      {"with w as (select 2 as n) select n, ')' as p from w /* ) */", true, false},
      {"insert into marks values (7) returning n", true, false},
      // Errors: the server's own, before the first record and after the second.
      {"select 1/0 as q", true, true},
      {"select 1/(g - 3) as q from generate_series(1, 5) g", true, true},
      {"select * from nosuch", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    // Each statement runs here row by row and then once more by the other route, so a statement
    // that writes does so twice.
    const Fetched by_rows = FetchBy(*server, postgresql::FetchRoute::kRowByRow, c.sql);
    const Fetched fetched = FetchBy(*server, postgresql::FetchRoute::kCopyWherePossible, c.sql);
    EXPECT_EQ(fetched.by_copy, c.by_copy);
    EXPECT_EQ(fetched.rows, by_rows.rows);
    // The texts must be identical, so an error under COPY may not show that the statement was
    // wrapped.
    EXPECT_EQ(fetched.error, by_rows.error);
    EXPECT_EQ(fetched.error.empty(), !c.fails) << fetched.error;
    if (!c.fails) {
      // The header and at least one record, so that the equal results above aren't just two empty
      // ones.
      EXPECT_GE(fetched.rows.size(), 2u);
    }
  }
  // Pins the values themselves, as the loop only compares the routes with each other: 1 and 2 come
  // back swapped.
  EXPECT_EQ(FetchBy(*server, postgresql::FetchRoute::kCopyWherePossible, "call swap(1, 2)").rows,
            (Rows{{"a", "b"}, {"2", "1"}}));
  const Fetched broken = FetchBy(*server, postgresql::FetchRoute::kCopyWherePossible,
                                 "select 1/(g - 3) as q from generate_series(1, 5) g");
  // The error comes at the third record, after two good ones, and still reads like that of a plain
  // query.
  EXPECT_EQ(broken.error, "ERROR: division by zero (SQLSTATE 22012)");
  // One insert for each of the two FetchBy calls in the loop. A higher count would mean that a
  // route ran the statement more than once, for instance to try it out first.
  EXPECT_EQ(server->Select("select count(*) from marks").at(0).at(0), "2");
}

TEST_F(KindsTest, MariadbTypesAsCellTexts) {
  Server* server = nullptr;
  ASSERT_NO_THROW(server = &SharedMariadb());
  // The same three kinds of record as for PostgreSQL: values, NULLs and edge values. '-838:59:59'
  // is the lowest TIME that MariaDB holds, and the emoji stands across the cell limit again.
  server->Exec(
      "drop table if exists kinds;"
      "create table kinds(id int, ti tinyint, si smallint, i int, bi bigint, dc decimal(40,10), f "
      "float, d double, dt date, dtm datetime(6), ts timestamp null, tm time, y year, c char(5), "
      "vc varchar(40), t longtext, t2 longtext, bin varbinary(10), bl longblob, bt bit(8), e "
      "enum('calm','tense'), js json);"
      "insert into kinds values (1, -128, -32768, 2147483647, -9223372036854775808, "
      "123456789012345678901234567890.0123456789, 1.5, 3.141592653589793, '2026-12-14', "
      "'1992-11-30 15:17:00.123456', '2026-12-14 15:31:42', '23:59:59', 2026, 'ab', '" +
      std::string(kScripts) +
      "', 'naïve café', 'x', x'00ffa5', x'0102', b'101', 'tense', '{\"a\": [1, 2]}');"
      "insert into kinds(id) values (2);"
      "insert into kinds values (3, 0, 0, 0, 0, -0.5, -2.25, 1e20, '0001-01-01', "
      "'2026-12-14 00:00:00', null, '-838:59:59', 1901, '', '', repeat('ü', 40000), "
      "concat(repeat('a', 32766), '😀b'), x'', unhex(repeat('ab', 20000)), b'0', 'calm', "
      "'[]');");
  // Some cells differ from PostgreSQL's: char(5) comes without its padding, so "ab" and not "ab
  // ", the timestamp has no zone and is written as a date, and bit(8) is shown as a byte in
  // hexadecimal, b'101' as "05".
  const Rows rows = RunAndRead(*server, "select * from kinds order by id");
  // clang-format off
  const Rows expected = {
      {"id", "ti", "si", "i", "bi", "dc", "f", "d", "dt", "dtm", "ts", "tm", "y", "c", "vc", "t",
       "t2", "bin", "bl", "bt", "e", "js"},
      {"1", "-128", "-32768", "2147483647", "-9223372036854775808",
       "123456789012345678901234567890.0123456789", "1.5", "3.14159265358979", "12/14/2026",
       "11/30/1992 15:17:00", "12/14/2026 15:31:42", "23:59:59", "2026", "ab", kScripts,
       "naïve café", "x", "00FFA5", "0102", "05", "tense", "{\"a\": [1, 2]}"},
      {"2", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", ""},
      {"3", "0", "0", "0", "0", "-0.5000000000", "-2.25", "1E20", "01/01/0001", "12/14/2026", "",
       "-838:59:59", "1901", "", "", kLongTextCell, kStraddleCell, "", kLongBinaryCell, "00",
       "calm", "[]"},
  };
  // clang-format on
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    // Fatal, as the cells are compared by index below.
    ASSERT_EQ(rows[r].size(), expected[r].size()) << "row " << r;
    for (size_t c = 0; c < rows[r].size(); ++c) {
      // Names the column by its header, which is easier to find than a number among 22 columns.
      EXPECT_EQ(rows[r][c], expected[r][c]) << "row " << r << ", column " << expected[0][c];
    }
  }
  // As with PostgreSQL, the server keeps all 40,000 characters; only the cell is cut.
  EXPECT_EQ(server->Select("select t from kinds where id = 3").at(0).at(0), kLongText);

  // The same query again for the typed cells. There the year is a number, the bigint at its lower
  // limit stays text, and 0001-01-01 is text too, since a workbook's dates begin in 1900.
  const std::string sql = "select * from kinds order by id";
  // clang-format off
  const Rows typed = {
      {"n:1", "n:-128", "n:-32768", "n:2147483647", "s:-9223372036854775808",
       "s:123456789012345678901234567890.0123456789", "n:1.5", "n:3.14159265358979",
       "d:2026-12-14 00:00:00", "d:1992-11-30 15:17:00", "d:2026-12-14 15:31:42", "s:23:59:59",
       "n:2026", "s:ab", std::string("s:") + kScripts, "s:naïve café", "s:x", "s:00FFA5",
       "s:0102", "s:05", "s:tense", "s:{\"a\": [1, 2]}"},
      {"n:2"},
      {"n:3", "n:0", "n:0", "n:0", "n:0", "n:-0.5", "n:-2.25", "n:1e20", "s:0001-01-01",
       "d:2026-12-14 00:00:00", "", "s:-838:59:59", "n:1901", "", "", "s:" + kLongTextCell,
       "s:" + kStraddleCell, "", "s:" + kLongBinaryCell, "s:00", "s:calm", "s:[]"},
  };
  // The texts of the .csv file: no cell for a NULL or an empty string, ISO dates, and the time's
  // fraction dropped, so 15:17:00.123456 becomes 15:17:00.
  const Rows texts = {
      {"s:1", "s:-128", "s:-32768", "s:2147483647", "s:-9223372036854775808",
       "s:123456789012345678901234567890.0123456789", "s:1.5", "s:3.14159265358979",
       "s:2026-12-14", "s:1992-11-30 15:17:00", "s:2026-12-14 15:31:42", "s:23:59:59", "s:2026",
       "s:ab", std::string("s:") + kScripts, "s:naïve café", "s:x", "s:00FFA5", "s:0102", "s:05",
       "s:tense", "s:{\"a\": [1, 2]}"},
      {"s:2"},
      {"s:3", "s:0", "s:0", "s:0", "s:0", "s:-0.5000000000", "s:-2.25", "s:1E20",
       "s:0001-01-01", "s:2026-12-14 00:00:00", "", "s:-838:59:59", "s:1901", "", "",
       "s:" + kLongTextCell, "s:" + kStraddleCell, "", "s:" + kLongBinaryCell, "s:00", "s:calm",
       "s:[]"},
  };
  // clang-format on
  EXPECT_EQ(RunAndCompare(*server, sql, "xlsx", "openpyxl", expected[0], typed), "equal\n");
  // Uses the header of the .xls check, since the column names don't depend on the format.
  EXPECT_EQ(RunAndCompare(*server, sql, "csv", "csv", expected[0], texts), "equal\n");
}

}  // namespace
}  // namespace quarrymint::engines::testing
