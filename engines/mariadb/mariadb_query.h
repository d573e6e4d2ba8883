#ifndef QUARRYMINT_ENGINES_MARIADB_MARIADB_QUERY_H_
#define QUARRYMINT_ENGINES_MARIADB_MARIADB_QUERY_H_

#include <mysql.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engines/connection.h"

namespace quarrymint::engines::mariadb {

// One query over a MariaDB or MySQL session. The statement is first prepared (and closed again)
// so that a statement without a result set fails before it runs: one for which the server names
// no columns is refused unless it is a SHOW, CALL or EXECUTE IMMEDIATE, whose columns come only
// with the run (see detail::ColumnsComeOnlyWithTheRun). Then it runs as text in the session,
// which the server keeps read-only, and its first result set is the query's (a CALL may give
// several); its records are read as they arrive (mysql_use_result): the client holds one record
// at a time, never the whole result. Values are read in their text form (see detail::ValueText).
//
// `mysql` must stay open and outlive the query; one query at a time per session.
class MariadbQuery : public Query {
 public:
  explicit MariadbQuery(MYSQL* mysql);
  ~MariadbQuery() override;

  // Runs `sql` unchanged (a single statement). Throws EngineError with the server's code, SQLSTATE
  // and message when it fails (that error wins), and when it gives no result set (nothing has run
  // then, unless it is one whose columns come only with the run).
  void Open(const std::string& sql);

  int FieldCount() const override { return static_cast<int>(names_.size()); }
  const std::string& FieldName(int index) const override;
  base::ValueKind FieldKind(int index) const override;
  // Throws EngineError with the connector's words when the result breaks off (a server that goes
  // away: "ERROR 2013 (HY000): Lost connection to server during query"), and with the server's
  // when a result after the first fails (a procedure's later statement).
  bool NextRow(std::vector<std::string>& fields) override;
  // The records come over one request: 1 once the statement has run.
  int64_t FetchCalls() const override { return ran_ ? 1 : 0; }
  // Reads what is left of the results and frees them, so that the session can run the next
  // statement.
  void Close() override;

 private:
  // Reads and frees the results after the first; with `report_errors`, throws EngineError with
  // the server's words when one of them is an error.
  void TakeRemainingResults(bool report_errors);

  struct Column {
    enum_field_types type;
    bool binary;
  };

  MYSQL* mysql_;
  MYSQL_RES* result_ = nullptr;
  std::vector<std::string> names_;
  std::vector<Column> columns_;
  bool ran_ = false;
  // The statement ran and its later results are not yet all read.
  bool pending_ = false;
};

}  // namespace quarrymint::engines::mariadb

#endif  // QUARRYMINT_ENGINES_MARIADB_MARIADB_QUERY_H_
