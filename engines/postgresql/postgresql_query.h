#ifndef QUARRYMINT_ENGINES_POSTGRESQL_POSTGRESQL_QUERY_H_
#define QUARRYMINT_ENGINES_POSTGRESQL_POSTGRESQL_QUERY_H_

#include <libpq-fe.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engines/connection.h"
#include "engines/postgresql/postgresql_connection.h"

namespace quarrymint::engines::postgresql {

// One query over a PostgreSQL session. The statement is first prepared and described, so that a
// statement without a result set fails before it runs; then it runs with its records sent one by
// one (libpq's single-row mode): the client holds one record at a time, never the whole result.
// Values are read in their text form (see detail::ValueText).
//
// `conn` must stay open and outlive the query; one query at a time per session.
class PostgresqlQuery : public Query {
 public:
  explicit PostgresqlQuery(PGconn* conn);
  ~PostgresqlQuery() override;

  // Prepares, describes and runs `sql` unchanged (a single statement). Throws EngineError with
  // the server's message and SQLSTATE when it fails, and when it gives no result set (nothing
  // has run then).
  void Open(const std::string& sql);

  int FieldCount() const override { return static_cast<int>(names_.size()); }
  const std::string& FieldName(int index) const override;
  base::ValueKind FieldKind(int index) const override;
  // Throws EngineError with libpq's or the server's words when the result breaks off (a server
  // that goes away, an error while the records are made).
  bool NextRow(std::vector<std::string>& fields) override;
  // The records come over one request: 1 once the statement has run.
  int64_t FetchCalls() const override { return running_ || done_ ? 1 : 0; }
  // A result not read to its end is cancelled on the server and drained, so that the session can
  // run the next statement.
  void Close() override;

 private:
  // Takes what libpq has left of the statement's results.
  void Drain();

  PGconn* conn_;
  std::vector<std::string> names_;
  std::vector<uint32_t> types_;
  // The statement runs and its results are not yet all taken.
  bool running_ = false;
  // The result has reached its end.
  bool done_ = false;
};

}  // namespace quarrymint::engines::postgresql

#endif  // QUARRYMINT_ENGINES_POSTGRESQL_POSTGRESQL_QUERY_H_
