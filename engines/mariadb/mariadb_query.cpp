#include "engines/mariadb/mariadb_query.h"

#include <memory>
#include <set>

#include "engines/detail/text_forms.h"
#include "engines/error.h"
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

// Whether `sql` gives a result set, asked of the server without running it; true when the
// server cannot prepare it, so that running it tells.
bool GivesResultSet(MYSQL* mysql, const std::string& sql) {
  const std::unique_ptr<MYSQL_STMT, StatementDeleter> statement(mysql_stmt_init(mysql));
  if (statement == nullptr) throw EngineError(detail::ErrorText(mysql));
  if (mysql_stmt_prepare(statement.get(), sql.data(), sql.size()) != 0) {
    const unsigned int code = mysql_stmt_errno(statement.get());
    if (code == kUnsupportedPrepare) return true;
    throw EngineError("ERROR " + std::to_string(code) + " (" +
                      mysql_stmt_sqlstate(statement.get()) +
                      "): " + mysql_stmt_error(statement.get()));
  }
  return mysql_stmt_field_count(statement.get()) > 0;
}

}  // namespace

MariadbQuery::MariadbQuery(MYSQL* mysql) : mysql_(mysql) {}

MariadbQuery::~MariadbQuery() { Close(); }

void MariadbQuery::Open(const std::string& sql) {
  if (!GivesResultSet(mysql_, sql)) throw EngineError(kNoResultSet);
  if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) {
    throw EngineError(detail::ErrorText(mysql_));
  }
  ran_ = true;
  result_ = mysql_use_result(mysql_);
  if (result_ == nullptr) {
    if (mysql_errno(mysql_) != 0) throw EngineError(detail::ErrorText(mysql_));
    throw EngineError(kNoResultSet);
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

bool MariadbQuery::NextRow(std::vector<std::string>& fields) {
  if (result_ == nullptr) return false;
  const MYSQL_ROW row = mysql_fetch_row(result_);
  if (row == nullptr) {
    if (mysql_errno(mysql_) != 0) {
      const std::string message = detail::ErrorText(mysql_);
      Close();
      throw EngineError(message);
    }
    Close();
    return false;
  }
  const unsigned long* lengths = mysql_fetch_lengths(result_);
  fields.resize(columns_.size());
  for (size_t c = 0; c < columns_.size(); ++c) {
    if (row[c] == nullptr) {
      fields[c].clear();
    } else {
      fields[c] = detail::ValueText(columns_[c].type, columns_[c].binary,
                                    std::string_view(row[c], lengths[c]));
    }
  }
  return true;
}

void MariadbQuery::Close() {
  if (result_ == nullptr) return;
  mysql_free_result(result_);
  result_ = nullptr;
}

}  // namespace quarrymint::engines::mariadb
