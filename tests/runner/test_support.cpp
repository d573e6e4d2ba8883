#include "test_support.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "gtest/gtest.h"

namespace quarrymint::runner::testing {

namespace fs = std::filesystem;

namespace {

void ExecOn(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  EXPECT_EQ(rc, SQLITE_OK) << (message != nullptr ? message : "") << " in " << sql.substr(0, 200);
  sqlite3_free(message);
  sqlite3_close(db);
}

}  // namespace

DoubleDatabase::DoubleDatabase()
    : path_(dir_.File("double.sqlite")),
      library_("QM_OCI_LIBRARY", QM_OCI_DOUBLE),
      database_("QM_OCI_DOUBLE_DB", dir_.File("double.sqlite")) {
  Exec(
      "create table oci_tns(name text);"
      "insert into oci_tns values ('ORCL'), ('TESTDB');"
      "create table oci_users(tns text, username text, password text);"
      "insert into oci_users values ('ORCL', 'SCOTT', 'tiger'), ('TESTDB', 'QM', 'Secret1');");
}

DoubleDatabase::~DoubleDatabase() = default;

void DoubleDatabase::Exec(const std::string& sql) { ExecOn(path_, sql); }

void DoubleDatabase::Fill(const std::string& name, const std::string& columns,
                          const std::string& values, int rows) {
  Exec("create table " + name + "(" + columns + ");" +
       "with recursive n(i) as (select 1 union all " + "select i + 1 from n where i < " +
       std::to_string(rows) + ") insert into " + name + " select " + values + " from n where " +
       std::to_string(rows) + " > 0;");
}

std::string RunCommand(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *status = -1;
    return output;
  }
  std::array<char, 4096> buffer;
  size_t got;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    output.append(buffer.data(), got);
  const int raw = ::pclose(pipe);
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return output;
}

namespace {

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

}  // namespace

ReadBook ReadWithXlrd(const std::string& path) {
  int status = 0;
  const std::string output = RunCommand(
      std::string(QM_PYTHON) + " " + QM_RUNNER_TEST_DIR + "/read_cells.py '" + path + "'", &status);
  ReadBook book;
  if (status != 0) {
    book.error = output;
    return book;
  }
  book.opened = true;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    start = end + 1;
    if (line.rfind("sheet ", 0) == 0) {
      ReadSheet sheet;
      sheet.name = FromHex(line.substr(6, line.find(' ', 6) - 6));
      book.sheets.push_back(sheet);
    } else if (line.rfind("row ", 0) == 0 && !book.sheets.empty()) {
      const std::string cells = line.substr(line.find(' ', 4) + 1);
      std::vector<std::string> row;
      size_t from = 0;
      while (from <= cells.size()) {
        size_t comma = cells.find(',', from);
        if (comma == std::string::npos) comma = cells.size();
        const std::string cell = cells.substr(from, comma - from);
        if (cell.empty() || cell[0] == 'e' || cell[0] == 'b') {
          row.push_back("");
        } else if (cell[0] == 't') {
          row.push_back(FromHex(cell.substr(1)));
        } else {
          row.push_back("#" + FromHex(cell.substr(1)));
        }
        from = comma + 1;
      }
      book.sheets.back().rows.push_back(row);
    }
  }
  return book;
}

}  // namespace quarrymint::runner::testing
