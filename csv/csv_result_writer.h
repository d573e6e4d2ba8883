#ifndef QUARRYMINT_CSV_CSV_RESULT_WRITER_H_
#define QUARRYMINT_CSV_CSV_RESULT_WRITER_H_

#include <memory>
#include <string>
#include <vector>

#include "sheet/result_writer.h"

namespace quarrymint::csv {

// A result as one comma-separated file (RFC 4180): a header line with the column names, then one
// line per record, every line ended by CR LF; a field that holds a comma, a double quote, CR or
// LF is put in double quotes, each double quote in it doubled. UTF-8, with a byte order mark
// first when asked for (for Excel on Windows). Values come in their plain forms (numbers with a
// ".", dates as "YYYY-MM-DD HH:MM:SS"), a NULL as an empty field; a field is written as it is
// otherwise, a leading "=" included: a reader of the file sees the value, and only a spreadsheet
// program that evaluates text as formulas on import would read it as one.
//
// Lines go to a temporary file (the context's) as records arrive, and are copied into the target
// by SaveToStream.
class CsvResultWriter : public sheet::ResultWriter {
 public:
  CsvResultWriter(sheet::TemporaryFileFactory spools, bool byte_order_mark)
      : spools_(std::move(spools)), byte_order_mark_(byte_order_mark) {}

  bool WantsPlainForms() const override { return true; }
  void Begin(const sheet::ResultColumns& columns) override;
  void AddRecord(const std::vector<std::string>& fields) override;
  void SaveToStream(base::Stream& target) override;

 private:
  void AppendLine(const std::vector<std::string>& fields);
  void FlushLines();

  sheet::TemporaryFileFactory spools_;
  bool byte_order_mark_;
  std::unique_ptr<base::Stream> spool_;
  // Lines not yet in the spool.
  std::string lines_;
};

// `field` as it stands in a line of the file: quoted when it holds a comma, a double quote, CR
// or LF.
void AppendField(std::string& line, const std::string& field);

// The name of the comma-separated format.
inline constexpr char kCsvFormat[] = "csv";

}  // namespace quarrymint::csv

#endif  // QUARRYMINT_CSV_CSV_RESULT_WRITER_H_
