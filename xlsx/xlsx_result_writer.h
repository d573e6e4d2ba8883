#ifndef QUARRYMINT_XLSX_XLSX_RESULT_WRITER_H_
#define QUARRYMINT_XLSX_XLSX_RESULT_WRITER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sheet/result_writer.h"

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace quarrymint::xlsx {

// The records one .xlsx worksheet of a result holds below its header row.
inline constexpr int64_t kXlsxRecordsPerSheet = 1048575;
// The records whose texts decide the column widths.
inline constexpr int kWidthRecords = 100;

// A result as an Office Open XML workbook, written by libxlsxwriter in its constant-memory mode:
// each row goes to a temporary file as it is complete, so memory stays bounded whatever the size
// of the result. The header row (the column names) is bold and frozen, with an autofilter over
// it; the column widths follow the texts of the header and the first kWidthRecords records. Past
// kXlsxRecordsPerSheet records the result goes on in a further worksheet (sheet::kResultSheetName
// and " (2)", ...) that starts with the header row again.
//
// Values come in their plain forms (base/value_kind.h) and are stored by their column's kind:
//   kInteger, kDecimal   a number, unless it has more significant digits than a number cell
//                        keeps exactly (ExactNumber): then the text, so that no digit is lost
//   kFloat               a number ("NAN", "INF", "-INF" as text)
//   kBoolean             a boolean
//   kDate, kDateTime     a date serial with the number format "yyyy-mm-dd" or
//                        "yyyy-mm-dd hh:mm:ss" (DateSerial); a moment without one as text
//   every other kind     a text cell: date-times with a zone, times, intervals, binary as hex
// A NULL (an empty text) is an empty cell. A text is always a string cell, never a formula, a
// leading "=" included; its line breaks are stored as LF (a CR LF or a CR alone becomes one LF).
//
// The package is written, when SaveToStream is called, into a temporary file of the context
// (opened again by libxlsxwriter through /proc/self/fd), then copied into the target. The
// library's own temporary files go in the context's folder: it makes them with O_CREAT|O_EXCL
// (never following a symlink) and removes their names as soon as they are open.
class XlsxResultWriter : public sheet::ResultWriter {
 public:
  explicit XlsxResultWriter(sheet::ResultWriterContext context);
  ~XlsxResultWriter() override;

  bool WantsPlainForms() const override { return true; }
  // Throws XlsxError when libxlsxwriter cannot start the workbook, and the errors of the
  // context's temporary files.
  void Begin(const sheet::ResultColumns& columns) override;
  // Throws XlsxError with libxlsxwriter's words when a cell cannot be written.
  void AddRecord(const std::vector<std::string>& fields) override;
  // Throws XlsxError with libxlsxwriter's words when the package cannot be written (a full disk
  // among them).
  void SaveToStream(base::Stream& target) override;

 private:
  void NewWorksheet();
  void EndWorksheet();
  void PutHeader();
  void PutRecord(uint32_t row, const std::vector<std::string>& fields);
  void WriteWidths();
  // Decides the widths from the header and the records held, then writes those records.
  void WriteHeldRecords();
  void Check(int error, const char* what) const;

  sheet::ResultWriterContext context_;
  std::unique_ptr<base::Stream> package_;
  std::string package_path_;
  lxw_workbook* workbook_ = nullptr;
  lxw_worksheet* worksheet_ = nullptr;
  lxw_format* bold_ = nullptr;
  lxw_format* date_ = nullptr;
  lxw_format* date_time_ = nullptr;
  sheet::ResultColumns columns_;
  int64_t records_ = 0;
  // The rows of the current worksheet below the header.
  int64_t sheet_records_ = 0;
  // The first records, held until the widths are known.
  std::vector<std::vector<std::string>> first_records_;
  bool widths_written_ = false;
  std::vector<double> widths_;
};

// The name of the .xlsx format.
inline constexpr char kXlsxFormat[] = "xlsx";

}  // namespace quarrymint::xlsx

#endif  // QUARRYMINT_XLSX_XLSX_RESULT_WRITER_H_
