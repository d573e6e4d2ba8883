/*
 * Carries the steps of a save that the file formats share, leaving the bytes to virtual methods.
 * Both save entry points end in WriteToStream, which a format overrides. CollectStyles gathers
 * distinct formattings into Styles, and FindStyle searches that same list, so a lookup knows just
 * what the last collection found. WriteCells then dispatches each cell by Kind to a virtual cell
 * writer.
 */
#include "sheet/custom_spread_writer.h"

#include "base/file_stream.h"
#include "sheet/error.h"
#include "sheet/format_registry.h"
#include "sheet/workbook.h"

namespace quarrymint::sheet {

void TsCustomSpreadWriter::AddDefaultStyles() {
  Styles.clear();
  NextStyleIndex = 0;
}

// Goes straight to WriteToStream, so an override of SaveToStream alone does not change what is
// saved here.
void TsCustomSpreadWriter::SaveToFile(const std::string& file_name, const TsWorkbook& workbook,
                                      bool /*overwrite_existing*/) {
  base::FileStream file(file_name, base::FileStream::Mode::kCreate);
  // Should WriteToStream throw, the stream's destructor closes the file without writing more.
  WriteToStream(file, workbook);
  file.Close();
}

void TsCustomSpreadWriter::SaveToStream(base::Stream& target, const TsWorkbook& workbook) {
  WriteToStream(target, workbook);
}

void TsCustomSpreadWriter::WriteToStream(base::Stream& /*stream*/, const TsWorkbook& /*workbook*/) {
  throw SheetError(kUnsupportedWriteFormat);
}

void TsCustomSpreadWriter::WriteFormulaCell(base::Stream& /*stream*/, uint16_t /*row*/,
                                            uint16_t /*col*/, const TsFormula& /*formula*/) {}

void TsCustomSpreadWriter::WriteRPNFormulaCell(base::Stream& /*stream*/, uint16_t /*row*/,
                                               uint16_t /*col*/, const TsRPNFormula& /*formula*/) {}

void TsCustomSpreadWriter::CollectStyles(const TsWorkbook& workbook) {
  // Cleared here as well, because an override of AddDefaultStyles may only append.
  Styles.clear();
  AddDefaultStyles();
  for (int32_t i = 0; i < workbook.WorksheetCount(); ++i) {
    workbook.WorksheetAt(i)->ForEachCell([this](const TCell& cell) {
      // Unformatted cells add no entry. Entries added earlier in this pass are searched too, which
      // keeps formattings distinct.
      if (cell.FormatFlags == 0 || FindStyle(cell) >= 0) return;
      // Only the formatting is kept: a copy of the cell's text would be dead weight here.
      TCell& style = Styles.emplace_back();
      style.FormatFlags = cell.FormatFlags;
      style.Rotation = cell.Rotation;
      style.Borders = cell.Borders;
      style.Background = cell.Background;
      // Row carries the format's own index, which differs from the position in Styles if the
      // defaults advance NextStyleIndex by another amount than they add entries.
      style.Row = static_cast<uint32_t>(NextStyleIndex);
      ++NextStyleIndex;
    });
  }
}

int32_t TsCustomSpreadWriter::FindStyle(const TCell& cell) const {
  const CellFormatFlags flags = cell.FormatFlags;
  for (size_t i = 0; i < Styles.size(); ++i) {
    const TCell& style = Styles[i];
    // Equal flags let the checks below test one side only. Two cells with just ffBold match even
    // if their Background values are 2 and 5.
    if (style.FormatFlags != flags) continue;
    if ((flags & ffRotation) && style.Rotation != cell.Rotation) continue;
    if ((flags & ffBorders) && style.Borders != cell.Borders) continue;
    if ((flags & ffBackground) && style.Background != cell.Background) continue;
    return static_cast<int32_t>(i);
  }
  return -1;
}

void TsCustomSpreadWriter::WriteCells(base::Stream& stream, const TsWorksheet& worksheet) {
  worksheet.ForEachCell([this, &stream](const TCell& cell) {
    // Row 65537 becomes 1 here; number cells get the full Row instead.
    const auto row16 = static_cast<uint16_t>(cell.Row & 0xFFFF);
    switch (cell.Kind) {
      case TCellKind::ckFormula:
        WriteFormulaCell(stream, row16, cell.Col, cell.Formula);
        break;
      case TCellKind::ckRPNFormula:
        WriteRPNFormulaCell(stream, row16, cell.Col, cell.RPNFormula);
        break;
      case TCellKind::ckNumber:
        WriteNumberCell(stream, cell.Row, cell.Col, cell.Number, cell);
        break;
      case TCellKind::ckText:
        WriteTextCell(stream, row16, cell.Col, cell.Text, cell);
        break;
      case TCellKind::ckEmpty:
      case TCellKind::ckDateTime:
        break;
    }
  });
}

}  // namespace quarrymint::sheet
