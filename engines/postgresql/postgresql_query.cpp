#include "engines/postgresql/postgresql_query.h"

#include <memory>
#include <set>

#include "engines/detail/text_forms.h"
#include "engines/error.h"
#include "engines/postgresql/detail/copy_text.h"
#include "engines/postgresql/detail/value_text.h"

namespace quarrymint::engines::postgresql {

using detail::ResultHandle;

PostgresqlQuery::PostgresqlQuery(PGconn* conn, FetchRoute route) : conn_(conn), route_(route) {}

PostgresqlQuery::~PostgresqlQuery() { Close(); }

void PostgresqlQuery::Open(const std::string& sql) {
  // The unnamed statement: prepared, described, then run with its records one by one.
  const ResultHandle prepared(PQprepare(conn_, "", sql.c_str(), 0, nullptr));
  if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
    throw EngineError(detail::ResultErrorText(prepared.get(), conn_));
  }
  const ResultHandle described(PQdescribePrepared(conn_, ""));
  if (PQresultStatus(described.get()) != PGRES_COMMAND_OK) {
    throw EngineError(detail::ResultErrorText(described.get(), conn_));
  }
  const int count = PQnfields(described.get());
  if (count == 0) {
    throw EngineError("The statement gives no result set; a check runs a query");
  }
  std::set<std::string> used;
  for (int c = 0; c < count; ++c) {
    names_.push_back(engines::detail::UniqueFieldName(PQfname(described.get(), c), used));
    types_.push_back(PQftype(described.get(), c));
  }
  if (route_ == FetchRoute::kCopyWherePossible) {
    if (StartCopy(sql)) return;
    // COPY's statement took the unnamed statement's place.
    const ResultHandle again(PQprepare(conn_, "", sql.c_str(), 0, nullptr));
    if (PQresultStatus(again.get()) != PGRES_COMMAND_OK) {
      throw EngineError(detail::ResultErrorText(again.get(), conn_));
    }
  }
  if (PQsendQueryPrepared(conn_, "", 0, nullptr, nullptr, nullptr, 0) != 1) {
    throw EngineError(detail::ConnectionErrorText(conn_));
  }
  running_ = true;
  if (PQsetSingleRowMode(conn_) != 1) {
    Close();
    throw EngineError("The PostgreSQL client could not send the records one by one");
  }
}

bool PostgresqlQuery::StartCopy(const std::string& sql) {
  // The statement was taken on its own as one statement with a result, so its quotes, comments and
  // parentheses are all closed: COPY's query is the statement itself, whatever its text. The line
  // break ends a comment that ends the statement. COPY refuses what is not a query (SHOW,
  // EXPLAIN, CALL, a closing semicolon) before anything runs.
  const std::string copy = "COPY (" + sql + "\n) TO STDOUT";
  const ResultHandle prepared(PQprepare(conn_, "", copy.c_str(), 0, nullptr));
  if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
    if (PQstatus(conn_) != CONNECTION_OK) {
      throw EngineError(detail::ResultErrorText(prepared.get(), conn_));
    }
    return false;
  }
  if (PQsendQueryPrepared(conn_, "", 0, nullptr, nullptr, nullptr, 0) != 1) {
    throw EngineError(detail::ConnectionErrorText(conn_));
  }
  running_ = true;
  // The server's answer (the start of COPY, or the statement's error) is taken by the first
  // NextRow, as the first record of single-row mode is.
  copy_pending_ = true;
  by_copy_ = true;
  return true;
}

const std::string& PostgresqlQuery::FieldName(int index) const {
  if (index < 0 || index >= FieldCount()) {
    throw EngineError("Column " + std::to_string(index) + " is not part of the result");
  }
  return names_[static_cast<size_t>(index)];
}

base::ValueKind PostgresqlQuery::FieldKind(int index) const {
  FieldName(index);  // Refuses a column that is not part of the result.
  return detail::KindOf(types_[static_cast<size_t>(index)]);
}

bool PostgresqlQuery::NextRow(std::vector<std::string>& fields) {
  if (!running_) return false;
  if (copy_pending_) {
    copy_pending_ = false;
    const ResultHandle started(PQgetResult(conn_));
    if (PQresultStatus(started.get()) != PGRES_COPY_OUT) {
      std::string message = detail::ResultErrorText(started.get(), conn_);
      Drain();
      throw EngineError(message);
    }
    copying_ = true;
  }
  if (copying_) return NextCopyRow(fields);
  const ResultHandle result(PQgetResult(conn_));
  const ExecStatusType status = PQresultStatus(result.get());
  if (result != nullptr && status == PGRES_SINGLE_TUPLE) {
    const int count = FieldCount();
    fields.resize(static_cast<size_t>(count));
    for (int c = 0; c < count; ++c) {
      std::string& field = fields[static_cast<size_t>(c)];
      if (PQgetisnull(result.get(), 0, c)) {
        field.clear();
      } else {
        field = detail::ValueText(
            types_[static_cast<size_t>(c)],
            std::string_view(PQgetvalue(result.get(), 0, c),
                             static_cast<size_t>(PQgetlength(result.get(), 0, c))),
            plain_forms());
      }
    }
    return true;
  }
  if (result != nullptr && status == PGRES_TUPLES_OK) {
    // The end of the records: the zero-row result that closes single-row mode.
    Drain();
    done_ = true;
    return false;
  }
  std::string message = detail::ResultErrorText(result.get(), conn_);
  Drain();
  throw EngineError(message);
}

bool PostgresqlQuery::NextCopyRow(std::vector<std::string>& fields) {
  char* buffer = nullptr;
  const int size = PQgetCopyData(conn_, &buffer, /*async=*/0);
  if (size > 0) {
    const std::unique_ptr<char, void (*)(void*)> record(buffer, PQfreemem);
    if (!detail::CopyRecordFields(std::string_view(buffer, static_cast<size_t>(size)), types_,
                                  fields, scratch_, plain_forms())) {
      Close();
      throw EngineError("The PostgreSQL server sent a record whose fields do not match the " +
                        std::to_string(FieldCount()) + " columns of the result");
    }
    return true;
  }
  copying_ = false;
  // -1: the end of the records, then the statement's own end, or its error.
  const ResultHandle result(size == -1 ? PQgetResult(conn_) : nullptr);
  if (size == -1 && PQresultStatus(result.get()) == PGRES_COMMAND_OK) {
    Drain();
    done_ = true;
    return false;
  }
  std::string message = size == -1 ? detail::ResultErrorText(result.get(), conn_)
                                   : detail::ConnectionErrorText(conn_);
  Drain();
  throw EngineError(message);
}

void PostgresqlQuery::Close() {
  if (!running_) return;
  if (PQstatus(conn_) == CONNECTION_OK) {
    // Tell the server to stop sending; what it sent already is read and dropped below.
    if (PGcancel* cancel = PQgetCancel(conn_)) {
      char reason[256];
      PQcancel(cancel, reason, sizeof reason);
      PQfreeCancel(cancel);
    }
  }
  Drain();
}

void PostgresqlQuery::Drain() {
  copy_pending_ = false;
  bool copy_broke = false;
  for (;;) {
    if (copying_) {
      // What COPY sent before it stopped; libpq gives no further result while records are left.
      char* buffer = nullptr;
      int size = 0;
      while ((size = PQgetCopyData(conn_, &buffer, /*async=*/0)) > 0) PQfreemem(buffer);
      copying_ = false;
      copy_broke = size == -2;
    }
    PGresult* rest = PQgetResult(conn_);
    if (rest == nullptr) break;
    const bool copy_out = PQresultStatus(rest) == PGRES_COPY_OUT;
    PQclear(rest);
    if (copy_out) {
      // A connection that broke off in the middle of COPY gives its state again and again.
      if (copy_broke) break;
      copying_ = true;
    }
  }
  running_ = false;
}

}  // namespace quarrymint::engines::postgresql
