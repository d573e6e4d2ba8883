#include "engines/mariadb/mariadb_query.h"

#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "engines/detail/text_forms.h"
#include "engines/error.h"
#include "engines/mariadb/detail/statement.h"
#include "engines/mariadb/detail/value_text.h"
#include "engines/mariadb/mariadb_connection.h"

namespace quarrymint::engines::mariadb {
namespace {

constexpr char kNoResultSet[] = "The statement gives no result set; a check runs a query";
// The server cannot prepare this kind of statement.
constexpr unsigned int kUnsupportedPrepare = 1295;

struct StatementDeleter {
  void operator()(MYSQL_STMT* statement) const { mysql_stmt_close(statement); }
};

// What a prepare of a statement tells before it runs.
enum class Described {
  kQuery,          // the server names its result columns
  kNoColumns,      // the server names none
  kNotPreparable,  // the server cannot prepare it (EXECUTE IMMEDIATE, ...)
};

// Asks the server to prepare `sql` without running it. Throws EngineError with the server's
// words when the statement is wrong (syntax, unknown table, missing privilege).
Described Describe(MYSQL* mysql, const std::string& sql) {
  const std::unique_ptr<MYSQL_STMT, StatementDeleter> statement(mysql_stmt_init(mysql));
  if (statement == nullptr) throw EngineError(detail::ErrorText(mysql));
  if (mysql_stmt_prepare(statement.get(), sql.data(), sql.size()) != 0) {
    const unsigned int code = mysql_stmt_errno(statement.get());
    if (code == kUnsupportedPrepare) return Described::kNotPreparable;
    throw EngineError("ERROR " + std::to_string(code) + " (" +
                      mysql_stmt_sqlstate(statement.get()) +
                      "): " + mysql_stmt_error(statement.get()));
  }
  return mysql_stmt_field_count(statement.get()) > 0 ? Described::kQuery : Described::kNoColumns;
}

// Whether `sql` may give a result set and so is run. A statement for which the server names
// columns is a query. A SHOW, CALL or EXECUTE IMMEDIATE gets its columns only when it runs; an
// EXECUTE IMMEDIATE of a literal is judged by the literal's statement. Every other statement
// without columns (UPDATE, CREATE, KILL, SET, SELECT ... INTO) is refused before it runs.
bool MayGiveResultSet(MYSQL* mysql, const std::string& sql, int depth = 0) {
  const Described described = Describe(mysql, sql);
  if (described == Described::kQuery) return true;
  if (!detail::ColumnsComeOnlyWithTheRun(sql)) return false;
  if (depth < 8) {
    if (const std::optional<std::string> inner = detail::ImmediateStatement(sql)) {
      return MayGiveResultSet(mysql, *inner, depth + 1);
    }
  }
  return true;
}

// Sets the access mode of the session's transactions. Throws EngineError with the server's words.
void SetSessionAccess(MYSQL* mysql, std::string_view mode) {
  const std::string statement = "SET SESSION TRANSACTION " + std::string(mode);
  if (mysql_real_query(mysql, statement.data(), statement.size()) != 0) {
    throw EngineError(detail::ErrorText(mysql));
  }
}

// The server refuses even to prepare a change in a read-only session, with an error that would
// hide the statement's own (an unknown table) and would refuse a statement that is not a query
// with its own words: the statements are prepared in a read-write session, where nothing runs,
// and the session is read-only again before anything runs.
class ReadWriteForTheDescribe {
 public:
  explicit ReadWriteForTheDescribe(MYSQL* mysql) : mysql_(mysql) {
    SetSessionAccess(mysql_, "READ WRITE");
  }
  ReadWriteForTheDescribe(const ReadWriteForTheDescribe&) = delete;
  ReadWriteForTheDescribe& operator=(const ReadWriteForTheDescribe&) = delete;
  ~ReadWriteForTheDescribe() {
    if (read_only_) return;
    try {
      SetSessionAccess(mysql_, "READ ONLY");
    } catch (const EngineError&) {
      // The session is then unusable; the error that ends the query is already on its way.
    }
  }
  // The session read-only again. Throws EngineError when the server does not confirm it.
  void End() {
    SetSessionAccess(mysql_, "READ ONLY");
    read_only_ = true;
  }

 private:
  MYSQL* mysql_;
  bool read_only_ = false;
};

}  // namespace

MariadbQuery::MariadbQuery(MYSQL* mysql) : mysql_(mysql) {}

MariadbQuery::~MariadbQuery() { Close(); }

void MariadbQuery::Open(const std::string& sql) {
  {
    ReadWriteForTheDescribe describing(mysql_);
    if (!MayGiveResultSet(mysql_, sql)) throw EngineError(kNoResultSet);
    describing.End();
  }
  // The session is read-only (see MariadbConnection::LogOn): a statement that tries to change
  // something fails in the server with its own error.
  if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) {
    throw EngineError(detail::ErrorText(mysql_));
  }
  ran_ = true;
  pending_ = true;
  // A CALL sends a result per SELECT of its procedure, then one for the CALL itself: the first
  // result set is the query's.
  while (mysql_field_count(mysql_) == 0) {
    const int next = mysql_next_result(mysql_);
    if (next > 0) {
      pending_ = false;
      throw EngineError(detail::ErrorText(mysql_));
    }
    if (next < 0) {
      pending_ = false;
      throw EngineError(kNoResultSet);
    }
  }
  result_ = mysql_use_result(mysql_);
  if (result_ == nullptr) {
    const std::string message =
        mysql_errno(mysql_) != 0 ? detail::ErrorText(mysql_) : std::string(kNoResultSet);
    Close();
    throw EngineError(message);
  }
  const unsigned int count = mysql_num_fields(result_);
  const MYSQL_FIELD* fields = mysql_fetch_fields(result_);
  std::set<std::string> used;
  for (unsigned int c = 0; c < count; ++c) {
    names_.push_back(
        engines::detail::UniqueFieldName(std::string(fields[c].name, fields[c].name_length), used));
    columns_.push_back({fields[c].type, fields[c].charsetnr == detail::kBinaryCharset});
  }
}

const std::string& MariadbQuery::FieldName(int index) const {
  if (index < 0 || index >= FieldCount()) {
    throw EngineError("Column " + std::to_string(index) + " is not part of the result");
  }
  return names_[static_cast<size_t>(index)];
}

base::ValueKind MariadbQuery::FieldKind(int index) const {
  FieldName(index);  // Refuses a column that is not part of the result.
  const Column& column = columns_[static_cast<size_t>(index)];
  return detail::KindOf(column.type, column.binary);
}

bool MariadbQuery::NextRow(std::vector<std::string>& fields) {
  if (result_ == nullptr) return false;
  const MYSQL_ROW row = mysql_fetch_row(result_);
  if (row == nullptr) {
    if (mysql_errno(mysql_) != 0) {
      const std::string message = detail::ErrorText(mysql_);
      Close();
      throw EngineError(message);
    }
    mysql_free_result(result_);
    result_ = nullptr;
    // The results after the first (the rest of a CALL) are read too, so that an error of the
    // procedure after its first SELECT fails the query as the client shows it.
    TakeRemainingResults(true);
    return false;
  }
  const unsigned long* lengths = mysql_fetch_lengths(result_);
  fields.resize(columns_.size());
  for (size_t c = 0; c < columns_.size(); ++c) {
    if (row[c] == nullptr) {
      fields[c].clear();
    } else {
      fields[c] = detail::ValueText(columns_[c].type, columns_[c].binary,
                                    std::string_view(row[c], lengths[c]), plain_forms());
    }
  }
  return true;
}

void MariadbQuery::Close() {
  if (result_ != nullptr) {
    mysql_free_result(result_);
    result_ = nullptr;
  }
  TakeRemainingResults(false);
}

void MariadbQuery::TakeRemainingResults(bool report_errors) {
  if (!pending_) return;
  pending_ = false;
  int next = 0;
  while ((next = mysql_next_result(mysql_)) == 0) {
    if (MYSQL_RES* rest = mysql_use_result(mysql_)) mysql_free_result(rest);
  }
  if (next > 0 && report_errors) throw EngineError(detail::ErrorText(mysql_));
}

}  // namespace quarrymint::engines::mariadb
