#include "engines/postgresql/postgresql_query.h"

#include <set>

#include "engines/detail/text_forms.h"
#include "engines/error.h"
#include "engines/postgresql/detail/value_text.h"

namespace quarrymint::engines::postgresql {

using detail::ResultHandle;

PostgresqlQuery::PostgresqlQuery(PGconn* conn) : conn_(conn) {}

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
  if (PQsendQueryPrepared(conn_, "", 0, nullptr, nullptr, nullptr, 0) != 1) {
    throw EngineError(detail::ConnectionErrorText(conn_));
  }
  running_ = true;
  if (PQsetSingleRowMode(conn_) != 1) {
    Close();
    throw EngineError("The PostgreSQL client could not send the records one by one");
  }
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
  while (PGresult* rest = PQgetResult(conn_)) PQclear(rest);
  running_ = false;
}

}  // namespace quarrymint::engines::postgresql
