#include "biff8/biff8_writer.h"

#include <cstring>
#include <string_view>

#include "base/utf.h"
#include "biff8/detail/stream_buffer.h"
#include "biff8/error.h"
#include "compound/ole_storage.h"

namespace quarrymint::biff8 {

using sheet::TCell;
using sheet::TCellKind;
using sheet::TsWorkbook;
using sheet::TsWorksheet;
using sheet::TTextRotation;

namespace {

// XF indexes of the fixed cell formats.
constexpr uint16_t kXfPlain = 15;
constexpr uint16_t kXfCounterClockwise = 16;
constexpr uint16_t kXfClockwise = 17;
constexpr uint16_t kXfBold = 18;

constexpr char kStreamName[] = "Workbook";

// An upper bound of the stream's size, so that the memory stream is allocated once. Pages of the
// reserve that are never written cost no memory.
int64_t EstimateStreamSize(const TsWorkbook& workbook) {
  int64_t size = 4096;
  for (int32_t i = 0; i < workbook.WorksheetCount(); ++i) {
    const TsWorksheet& worksheet = *workbook.WorksheetAt(i);
    size += 128 + 2 * static_cast<int64_t>(worksheet.Name.size());
    worksheet.ForEachCell([&size](const TCell& cell) {
      if (cell.Kind == TCellKind::ckText) {
        // A UTF-8 text never has more UTF-16 code units than bytes.
        const auto bytes = static_cast<int64_t>(cell.Text.size());
        size += 14 + 2 * bytes +
                (bytes > static_cast<int64_t>(detail::kMaxLabelUnits) ? 16 + 5 * (bytes / 4000 + 1)
                                                                      : 0);
      } else if (cell.Kind == TCellKind::ckNumber) {
        size += 18;
      }
      if (cell.FormatFlags != 0) size += 24;  // room for an XF record of its own
    });
  }
  return size;
}

void WriteU32At(base::Stream& stream, int64_t position, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  const int64_t back = stream.Position();
  stream.SetPosition(position);
  stream.WriteAll(bytes, sizeof bytes);
  stream.SetPosition(back);
}

uint8_t RotationOf(const TCell& cell) {
  if (!(cell.FormatFlags & sheet::ffRotation)) return 0;
  switch (cell.Rotation) {
    case TTextRotation::trClockwise:
      return 180;
    case TTextRotation::trCounterClockwise:
      return 90;
    case TTextRotation::trHorizontal:
      break;
  }
  return 0;
}

}  // namespace

void TsSpreadBIFF8Writer::AddDefaultStyles() {
  Styles.clear();
  Styles.resize(4);
  Styles[0].Row = kXfPlain;
  Styles[1].FormatFlags = sheet::ffRotation;
  Styles[1].Rotation = TTextRotation::trCounterClockwise;
  Styles[1].Row = kXfCounterClockwise;
  Styles[2].FormatFlags = sheet::ffRotation;
  Styles[2].Rotation = TTextRotation::trClockwise;
  Styles[2].Row = kXfClockwise;
  Styles[3].FormatFlags = sheet::ffBold;
  Styles[3].Row = kXfBold;
  NextStyleIndex = kXfBold + 1;
}

void TsSpreadBIFF8Writer::SaveToFile(const std::string& file_name, const TsWorkbook& workbook,
                                     bool overwrite_existing) {
  detail::StreamBuffer stream;
  stream.Reserve(EstimateStreamSize(workbook));
  WriteToStream(stream, workbook);
  // The existence check happens in there, after the stream has been built.
  compound::TOLEStorage storage;
  storage.WriteCompoundFile(file_name, overwrite_existing, stream, kStreamName);
}

void TsSpreadBIFF8Writer::SaveToStream(base::Stream& target, const TsWorkbook& workbook) {
  detail::StreamBuffer stream;
  stream.Reserve(EstimateStreamSize(workbook));
  WriteToStream(stream, workbook);
  compound::TOLEStorage().WriteCompoundFile(target, stream, kStreamName);
}

void TsSpreadBIFF8Writer::CheckLimits(const TsWorkbook& workbook) {
  for (int32_t i = 0; i < workbook.WorksheetCount(); ++i) {
    const TsWorksheet& worksheet = *workbook.WorksheetAt(i);
    const size_t name_units = base::Utf8ToUtf16(worksheet.Name).size();
    if (name_units > detail::kMaxSheetNameUnits) {
      throw Biff8Error("The name of worksheet " + std::to_string(i + 1) + " is " +
                       std::to_string(name_units) +
                       " UTF-16 code units long; an Excel 97 sheet name holds at most " +
                       std::to_string(detail::kMaxSheetNameUnits));
    }
    const auto last_row = static_cast<uint32_t>(LastRowIndex(worksheet));
    if (last_row > detail::kMaxRow) {
      throw Biff8Error("Worksheet \"" + worksheet.Name + "\" has a cell in row " +
                       std::to_string(last_row) + "; an Excel 97 worksheet ends at row " +
                       std::to_string(detail::kMaxRow));
    }
  }
}

void TsSpreadBIFF8Writer::WriteToStream(base::Stream& stream, const TsWorkbook& workbook) {
  CheckLimits(workbook);

  // Texts too long for a LABEL record, in the order WriteCells will meet them.
  std::vector<std::u16string> shared_strings;
  for (int32_t i = 0; i < workbook.WorksheetCount(); ++i) {
    workbook.WorksheetAt(i)->ForEachCell([this, &shared_strings](const TCell& cell) {
      // A text of no more bytes than a LABEL's units cannot have more units than that.
      if (cell.Kind != TCellKind::ckText || cell.Text.size() <= detail::kMaxLabelUnits) return;
      ConvertCellText(cell.Text);
      if (utf16_.size() > detail::kMaxLabelUnits) shared_strings.push_back(utf16_);
    });
  }
  next_shared_string_ = 0;

  // Workbook globals.
  record_.Clear();
  CollectStyles(workbook);
  std::vector<detail::XfFields> more_xfs;
  for (size_t i = 4; i < Styles.size(); ++i) {
    const TCell& style = Styles[i];
    detail::XfFields xf;
    xf.font = (style.FormatFlags & sheet::ffBold) ? 1 : 0;
    xf.rotation = RotationOf(style);
    xf.borders = (style.FormatFlags & sheet::ffBorders) ? style.Borders : 0;
    xf.background = (style.FormatFlags & sheet::ffBackground) != 0;
    xf.fill_colour = PaletteIndexOf(style.Background);
    more_xfs.push_back(xf);
  }
  detail::AppendGlobalsHead(record_, more_xfs);
  Flush(stream);

  // One BOUNDSHEET per worksheet; each position field is patched when its worksheet begins.
  std::vector<int64_t> position_fields;
  for (int32_t i = 0; i < workbook.WorksheetCount(); ++i) {
    position_fields.push_back(stream.Position() + 4);
    detail::AppendBoundSheet(record_, base::Utf8ToUtf16(workbook.WorksheetAt(i)->Name));
    Flush(stream);
  }
  if (!shared_strings.empty()) {
    detail::AppendSharedStrings(record_, shared_strings,
                                static_cast<uint32_t>(shared_strings.size()));
  }
  detail::AppendEof(record_);
  Flush(stream);
  std::vector<std::u16string>().swap(shared_strings);  // their bytes are in the stream now

  for (int32_t i = 0; i < workbook.WorksheetCount(); ++i) {
    const TsWorksheet& worksheet = *workbook.WorksheetAt(i);
    WriteU32At(stream, position_fields[static_cast<size_t>(i)],
               static_cast<uint32_t>(stream.Position()));
    detail::AppendBof(record_, detail::kBofWorksheet);
    detail::AppendIndex(record_);
    detail::AppendDimensions(record_, static_cast<uint32_t>(LastRowIndex(worksheet)),
                             LastColIndex(worksheet));
    Flush(stream);
    WriteCells(stream, worksheet);
    // The sheet's view settings follow its cell table, as the file format orders a worksheet's
    // records; Apache POI refuses a sheet whose WINDOW2 comes before the cells.
    // Only the first sheet is selected: several selected sheets open as a group, where one edit
    // changes them all.
    detail::AppendWindow2(record_,
                          i == 0 ? detail::kWindow2FirstSheet : detail::kWindow2OtherSheet);
    detail::AppendEof(record_);
    Flush(stream);
  }
}

void TsSpreadBIFF8Writer::WriteFormulaCell(base::Stream& /*stream*/, uint16_t /*row*/,
                                           uint16_t /*col*/, const sheet::TsFormula& /*formula*/) {}

// The model offers no way to store a formula, so there is nothing to encode.
void TsSpreadBIFF8Writer::WriteRPNFormulaCell(base::Stream& /*stream*/, uint16_t /*row*/,
                                              uint16_t /*col*/,
                                              const sheet::TsRPNFormula& /*formula*/) {}

void TsSpreadBIFF8Writer::WriteTextCell(base::Stream& stream, uint16_t row, uint16_t col,
                                        const std::string& text, const TCell& cell) {
  if (text.empty()) return;
  const uint16_t xf = XfIndexOf(cell);
  if (text.size() <= detail::kMaxLabelUnits && WriteAsciiLabel(stream, row, col, xf, text)) return;
  ConvertCellText(text);
  record_.Clear();
  if (utf16_.size() <= detail::kMaxLabelUnits) {
    detail::AppendLabel(record_, row, col, xf, utf16_);
  } else {
    detail::AppendLabelSst(record_, row, col, xf, next_shared_string_++);
  }
  Flush(stream);
}

bool TsSpreadBIFF8Writer::WriteAsciiLabel(base::Stream& stream, uint16_t row, uint16_t col,
                                          uint16_t xf, std::string_view text) {
  // Most result texts are short ASCII: their UTF-16 units are their bytes, so the LABEL record
  // is laid out straight from the UTF-8 bytes. The same bytes as AppendLabel writes.
  const size_t n = text.size();
  const size_t length = 9 + 2 * n;
  uint8_t* p = label_.data();
  const uint8_t fields[13] = {
      static_cast<uint8_t>(detail::kIdLabel & 0xFF),
      static_cast<uint8_t>(detail::kIdLabel >> 8),
      static_cast<uint8_t>(length & 0xFF),
      static_cast<uint8_t>(length >> 8),
      static_cast<uint8_t>(row & 0xFF),
      static_cast<uint8_t>(row >> 8),
      static_cast<uint8_t>(col & 0xFF),
      static_cast<uint8_t>(col >> 8),
      static_cast<uint8_t>(xf & 0xFF),
      static_cast<uint8_t>(xf >> 8),
      static_cast<uint8_t>(n & 0xFF),
      static_cast<uint8_t>(n >> 8),
      0x01,
  };
  std::memcpy(p, fields, sizeof fields);
  p += sizeof fields;
  uint8_t high_bits = 0;
  for (const char ch : text) {
    const auto byte = static_cast<uint8_t>(ch);
    high_bits |= byte;
    *p++ = byte;
    *p++ = 0;
  }
  if (high_bits & 0x80) return false;
  stream.WriteAll(label_.data(), static_cast<int64_t>(4 + length));
  return true;
}

void TsSpreadBIFF8Writer::WriteNumberCell(base::Stream& stream, uint32_t row, uint32_t col,
                                          double value, const TCell& /*cell*/) {
  record_.Clear();
  detail::AppendNumber(record_, static_cast<uint16_t>(row & 0xFFFF),
                       static_cast<uint16_t>(col & 0xFFFF), 0, value);
  Flush(stream);
}

void TsSpreadBIFF8Writer::WriteXFIndex(base::Stream& stream, const TCell& cell) {
  const uint16_t xf = XfIndexOf(cell);
  const uint8_t bytes[2] = {static_cast<uint8_t>(xf & 0xFF), static_cast<uint8_t>(xf >> 8)};
  stream.WriteAll(bytes, sizeof bytes);
}

uint16_t TsSpreadBIFF8Writer::XfIndexOf(const TCell& cell) const {
  switch (cell.FormatFlags) {
    case 0:
      return kXfPlain;
    case sheet::ffRotation:
      switch (cell.Rotation) {
        case TTextRotation::trClockwise:
          return kXfClockwise;
        case TTextRotation::trCounterClockwise:
          return kXfCounterClockwise;
        case TTextRotation::trHorizontal:
          return kXfPlain;
      }
      return kXfPlain;
    case sheet::ffBold:
      return kXfBold;
    default: {
      // CollectStyles has met every formatting of the workbook being written; a cell written
      // outside WriteToStream without it gets the plain format.
      const int32_t index = FindStyle(cell);
      return index < 0 ? kXfPlain : static_cast<uint16_t>(Styles[static_cast<size_t>(index)].Row);
    }
  }
}

void TsSpreadBIFF8Writer::ConvertCellText(const std::string& text) {
  utf16_.clear();
  base::AppendUtf16(text, utf16_);
  if (utf16_.size() > base::kMaxCellUnits) {
    utf16_.resize(detail::CutWithoutSplittingPairs(utf16_, base::kMaxCellUnits));
  }
}

void TsSpreadBIFF8Writer::Flush(base::Stream& stream) {
  stream.WriteAll(record_.data(), static_cast<int64_t>(record_.size()));
  record_.Clear();
}

}  // namespace quarrymint::biff8
