#ifndef QUARRYMINT_ENGINES_ORACLE_ORACLE_QUERY_H_
#define QUARRYMINT_ENGINES_ORACLE_ORACLE_QUERY_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engines/connection.h"
#include "engines/oracle/oracle_connection.h"

// The end-of-result test below is called EOF. The C library's macro of that name would replace
// it, so it is set aside for this declaration only and restored at the end of this header: a file
// that calls EOF() drops the macro itself.
#pragma push_macro("EOF")
#undef EOF

namespace quarrymint::engines::oracle {

namespace detail {
class OciStatement;
}

// One query over an open OracleConnection: its SQL text is sent unchanged, its result set is
// walked forward record by record. Records arrive from the server in batches (see
// RowsPerFetch), so that a large result costs few round trips.
//
// `connection` must stay connected and outlive the query.
class OracleQuery : public Query {
 public:
  explicit OracleQuery(const OracleConnection& connection);
  ~OracleQuery() override;

  void set_sql(std::string sql) { sql_ = std::move(sql); }
  const std::string& sql() const { return sql_; }

  // Runs the statement and opens its result set, on its first record. Throws EngineError with
  // the client's message when the statement fails, when it is not a query (nothing is run then),
  // and, before any record is fetched, when a column's type has no text form here (an object,
  // REF, collection, BFILE, cursor, JSON or VECTOR column, or a type code not known here): the
  // message names the column and the type and says how to convert it in the SQL text.
  void Open();
  // Ends the cursor and frees the statement. Closing a closed query does nothing.
  void Close() override;
  bool Active() const { return statement_ != nullptr; }

  // The columns, in result order. A label that repeats an earlier one gets "_1", "_2", ...
  // appended ("%s_%d"), the first free one.
  int FieldCount() const override;
  const std::string& FieldName(int index) const override;
  // NUMBER kDecimal, DATE kDateTime, BINARY_DOUBLE kFloat, BOOLEAN kBoolean, RAW and LONG RAW
  // kBinary; every other column (timestamps and intervals among them, fetched as text) kText.
  base::ValueKind FieldKind(int index) const override;
  // The current record's value of column `index` as text; empty for NULL; BOOLEAN as "TRUE" or
  // "FALSE". Texts are cut at the most a spreadsheet cell holds (32,767 UTF-16 code units), never
  // inside a character. REQUIRES: !EOF().
  std::string FieldText(int index) const;

  // Goes to the first record. The walk is forward-only: once a second batch has been fetched,
  // the first record is gone and this throws EngineError.
  void First();
  void Next();
  // True when there is no current record.
  bool EOF() const;
  // Query: First at the first call, Next after that; the fields by FieldText.
  bool NextRow(std::vector<std::string>& fields) override;

  // Records fetched per round trip: 256, down to 100 for very wide records so that the buffers of
  // a batch stay near 16 MiB, and 16 when a column is a LOB, a LONG or a LONG RAW (each such
  // value gets a buffer of its own, 96 KiB for a text: enough for a whole cell's text in any
  // script).
  int RowsPerFetch() const { return rows_per_fetch_; }
  // Fetch calls made since Open.
  int64_t FetchCalls() const override { return fetch_calls_; }

 private:
  struct Column;
  void Describe();
  void Fetch();
  const Column& CheckedColumn(int index) const;

  const OracleConnection& connection_;
  std::string sql_;
  std::unique_ptr<detail::OciStatement> statement_;
  std::vector<Column> columns_;
  int rows_per_fetch_ = 0;
  int rows_in_batch_ = 0;
  int current_ = 0;
  int batches_ = 0;
  bool last_batch_ = false;
  int64_t fetch_calls_ = 0;
  // NextRow has given a record since Open.
  bool walking_ = false;
};

}  // namespace quarrymint::engines::oracle

#pragma pop_macro("EOF")

#endif  // QUARRYMINT_ENGINES_ORACLE_ORACLE_QUERY_H_
