#include "xlsx/xlsx_result_writer.h"

#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/file_stream.h"
#include "base/utf.h"
#include "xlsx/cell_values.h"
#include "xlsx/error.h"

namespace quarrymint::xlsx {
namespace {

constexpr char kDateFormat[] = "yyyy-mm-dd";
constexpr char kDateTimeFormat[] = "yyyy-mm-dd hh:mm:ss";
// Column widths in characters of the default font.
constexpr double kLeastWidth = 8.43;
constexpr double kMostWidth = 60;
constexpr size_t kCopyBytes = 1024 * 1024;

// The width a text takes in characters: East Asian wide characters and emoji (three- and
// four-byte UTF-8 sequences from U+3000 on) count twice.
double TextWidth(const std::string& text) {
  double width = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<uint8_t>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;
    width += byte >= 0xE3 ? 2 : 1;
  }
  return width;
}

// `text` cut after its first base::kMaxCellUnits UTF-16 code units, never inside a character:
// the most a cell holds.
std::string_view CutToCell(std::string_view text) {
  if (text.size() <= base::kMaxCellUnits) return text;  // Never more units than bytes.
  size_t units = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<uint8_t>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;
    const size_t width = byte >= 0xF0 ? 2 : 1;  // Four-byte sequences are surrogate pairs.
    if (units + width > base::kMaxCellUnits) return text.substr(0, i);
    units += width;
  }
  return text;
}

// `text` with each CR LF and each CR alone as one LF.
std::string WithLineFeeds(std::string_view text) {
  std::string fed;
  fed.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      fed += text[i];
    } else if (i + 1 == text.size() || text[i + 1] != '\n') {
      fed += '\n';
    }
  }
  return fed;
}

// A text cell, cut to the most a cell holds. A line break is stored as LF alone: the package
// can only hold a CR escaped ("_x000D_"), which openpyxl, pandas and gnumeric show as those seven
// characters and LibreOffice drops, so that no two readers would agree on the text.
lxw_error WriteText(lxw_worksheet* worksheet, uint32_t row, lxw_col_t col, const std::string& text,
                    lxw_format* format) {
  const std::string_view cut = CutToCell(text);
  if (cut.find('\r') != std::string_view::npos) {
    return worksheet_write_string(worksheet, row, col, WithLineFeeds(cut).c_str(), format);
  }
  if (cut.size() == text.size()) {
    return worksheet_write_string(worksheet, row, col, text.c_str(), format);
  }
  return worksheet_write_string(worksheet, row, col, std::string(cut).c_str(), format);
}

}  // namespace

XlsxResultWriter::XlsxResultWriter(sheet::ResultWriterContext context)
    : context_(std::move(context)) {}

XlsxResultWriter::~XlsxResultWriter() {
  // A run that ends before the file is saved frees the workbook without writing the package; the
  // library's temporary files are closed with it, and have no names already.
  if (workbook_ != nullptr) lxw_workbook_free(workbook_);
}

void XlsxResultWriter::Check(int error, const char* what) const {
  if (error == LXW_NO_ERROR) return;
  throw XlsxError(std::string("The .xlsx file could not be written (") + what +
                  "): " + lxw_strerror(static_cast<lxw_error>(error)));
}

void XlsxResultWriter::Begin(const sheet::ResultColumns& columns) {
  columns_ = columns;
  widths_.assign(columns_.names.size(), kLeastWidth);
  package_ = context_.temporary_files();
  auto* file = dynamic_cast<base::FileStream*>(package_.get());
  if (file == nullptr) throw XlsxError("The .xlsx writer needs a temporary file, not memory");
  package_path_ = "/proc/self/fd/" + std::to_string(file->fd());
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  options.tmpdir = context_.folder.empty() ? nullptr : context_.folder.data();
  workbook_ = workbook_new_opt(package_path_.c_str(), &options);
  if (workbook_ == nullptr) {
    throw XlsxError("The .xlsx writer could not start a workbook in " + context_.folder + ": " +
                    std::strerror(errno));
  }
  bold_ = workbook_add_format(workbook_);
  format_set_bold(bold_);
  date_ = workbook_add_format(workbook_);
  format_set_num_format(date_, kDateFormat);
  date_time_ = workbook_add_format(workbook_);
  format_set_num_format(date_time_, kDateTimeFormat);
  NewWorksheet();
}

void XlsxResultWriter::NewWorksheet() {
  if (worksheet_ != nullptr) EndWorksheet();
  const int64_t number = records_ / kXlsxRecordsPerSheet + 1;
  const std::string name =
      number == 1 ? std::string(sheet::kResultSheetName)
                  : std::string(sheet::kResultSheetName) + " (" + std::to_string(number) + ")";
  worksheet_ = workbook_add_worksheet(workbook_, name.c_str());
  if (worksheet_ == nullptr) {
    throw XlsxError("The .xlsx writer could not add worksheet \"" + name + "\" in " +
                    context_.folder + ": " + std::strerror(errno));
  }
  worksheet_freeze_panes(worksheet_, 1, 0);
  sheet_records_ = 0;
  if (widths_written_) WriteWidths();
  PutHeader();
}

void XlsxResultWriter::EndWorksheet() {
  if (!columns_.names.empty()) {
    Check(worksheet_autofilter(worksheet_, 0, 0, static_cast<lxw_row_t>(sheet_records_),
                               static_cast<lxw_col_t>(columns_.names.size() - 1)),
          "autofilter");
  }
}

void XlsxResultWriter::PutHeader() {
  for (size_t c = 0; c < columns_.names.size(); ++c) {
    Check(WriteText(worksheet_, 0, static_cast<lxw_col_t>(c), columns_.names[c], bold_), "header");
  }
}

void XlsxResultWriter::WriteWidths() {
  for (size_t c = 0; c < widths_.size(); ++c) {
    Check(worksheet_set_column(worksheet_, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                               widths_[c], nullptr),
          "column width");
  }
}

void XlsxResultWriter::WriteHeldRecords() {
  for (size_t c = 0; c < widths_.size(); ++c) {
    double width = TextWidth(columns_.names[c]) + 2;
    for (const auto& record : first_records_) width = std::max(width, TextWidth(record[c]) + 2);
    widths_[c] = std::clamp(width, kLeastWidth, kMostWidth);
  }
  WriteWidths();
  widths_written_ = true;
  std::vector<std::vector<std::string>> held;
  held.swap(first_records_);
  for (const auto& record : held) AddRecord(record);
}

void XlsxResultWriter::AddRecord(const std::vector<std::string>& fields) {
  if (!widths_written_) {
    // The first records wait in memory until they have decided the widths.
    first_records_.push_back(fields);
    if (static_cast<int>(first_records_.size()) == kWidthRecords) WriteHeldRecords();
    return;
  }
  if (sheet_records_ == kXlsxRecordsPerSheet) NewWorksheet();
  ++sheet_records_;
  PutRecord(static_cast<uint32_t>(sheet_records_), fields);
  ++records_;
}

void XlsxResultWriter::PutRecord(uint32_t row, const std::vector<std::string>& fields) {
  for (size_t c = 0; c < columns_.names.size(); ++c) {
    const std::string& text = fields[c];
    if (text.empty()) continue;
    const auto col = static_cast<lxw_col_t>(c);
    lxw_error error = LXW_NO_ERROR;
    std::optional<double> number;
    switch (columns_.kinds[c]) {
      case base::ValueKind::kInteger:
      case base::ValueKind::kDecimal:
        number = ExactNumber(text);
        break;
      case base::ValueKind::kFloat:
        number = FloatNumber(text);
        break;
      case base::ValueKind::kBoolean:
        if (text == "TRUE" || text == "FALSE") {
          Check(worksheet_write_boolean(worksheet_, row, col, text == "TRUE", nullptr), "cell");
          continue;
        }
        break;
      case base::ValueKind::kDate:
      case base::ValueKind::kDateTime:
        if (const auto serial = DateSerial(text)) {
          Check(worksheet_write_number(worksheet_, row, col, *serial,
                                       text.size() > 10 ? date_time_ : date_),
                "cell");
          continue;
        }
        break;
      default:
        break;
    }
    if (number) {
      error = worksheet_write_number(worksheet_, row, col, *number, nullptr);
    } else {
      error = WriteText(worksheet_, row, col, text, nullptr);
    }
    Check(error, "cell");
  }
}

void XlsxResultWriter::SaveToStream(base::Stream& target) {
  // Fewer records than decide the widths: those there are decide them.
  if (!widths_written_) WriteHeldRecords();
  EndWorksheet();
  lxw_workbook* workbook = workbook_;
  workbook_ = nullptr;  // workbook_close frees it, whatever it returns.
  Check(workbook_close(workbook), "package");
  auto& file = dynamic_cast<base::FileStream&>(*package_);
  std::vector<char> buffer(kCopyBytes);
  for (off_t offset = 0;;) {
    const ssize_t got = ::pread(file.fd(), buffer.data(), buffer.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      throw XlsxError("The .xlsx package could not be read back from " + context_.folder + ": " +
                      std::strerror(errno));
    }
    if (got == 0) break;
    target.WriteAll(buffer.data(), got);
    offset += got;
  }
}

}  // namespace quarrymint::xlsx
