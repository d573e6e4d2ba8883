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
// statement without a result set fails before it runs, and its columns' names and types are
// known; then it runs with its records streamed, as COPY's output or one by one (libpq's
// single-row mode; see FetchRoute): the client holds one record at a time, never the whole
// result. Both routes give each value in the server's text form, read by detail::ValueText, so
// the texts are the same whichever route a statement takes.
//
// `conn` must stay open and outlive the query; one query at a time per session.
class PostgresqlQuery : public Query {
 public:
  explicit PostgresqlQuery(PGconn* conn, FetchRoute route = FetchRoute::kCopyWherePossible);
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
  // Whether the records come as COPY's output (see FetchRoute).
  bool by_copy() const { return by_copy_; }
  // A result not read to its end is cancelled on the server and drained, so that the session can
  // run the next statement.
  void Close() override;

 private:
  // Takes what libpq has left of the statement's results.
  void Drain();
  // Prepares the statement as COPY's query and starts it; false, with nothing run, when COPY does
  // not take it.
  bool StartCopy(const std::string& sql);
  bool NextCopyRow(std::vector<std::string>& fields);

  PGconn* conn_;
  FetchRoute route_;
  // The records come as COPY's output.
  bool by_copy_ = false;
  // COPY's statement was sent; the server's first answer is not taken yet.
  bool copy_pending_ = false;
  // COPY's records are not all taken yet.
  bool copying_ = false;
  // Room for an unescaped value of COPY's output.
  std::string scratch_;
  std::vector<std::string> names_;
  std::vector<uint32_t> types_;
  // The statement runs and its results are not yet all taken.
  bool running_ = false;
  // The result has reached its end.
  bool done_ = false;
};

}  // namespace quarrymint::engines::postgresql

#endif  // QUARRYMINT_ENGINES_POSTGRESQL_POSTGRESQL_QUERY_H_
