#ifndef QUARRYMINT_SHEET_CUSTOM_SPREAD_WRITER_H_
#define QUARRYMINT_SHEET_CUSTOM_SPREAD_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/stream.h"
#include "sheet/cell.h"

namespace quarrymint::sheet {

class TsWorkbook;
class TsWorksheet;

// The base of every file writer. A writer lives for one save; it keeps the list of distinct cell
// formattings of the workbook being written and offers the passes every format shares.
class TsCustomSpreadWriter {
 public:
  TsCustomSpreadWriter() = default;
  TsCustomSpreadWriter(const TsCustomSpreadWriter&) = delete;
  TsCustomSpreadWriter& operator=(const TsCustomSpreadWriter&) = delete;
  virtual ~TsCustomSpreadWriter() = default;

  // Seeds Styles with the formattings a format always has. The base leaves Styles empty and
  // NextStyleIndex 0.
  virtual void AddDefaultStyles();

  // Writes `workbook` to the file `file_name`. The base creates the file (replacing an existing
  // one whatever `overwrite_existing` says), calls WriteToStream on it and closes it; when writing
  // fails, the file is closed and the error travels on.
  virtual void SaveToFile(const std::string& file_name, const TsWorkbook& workbook,
                          bool overwrite_existing);

  // Writes the whole file of the format into `target`, an empty stream that the caller opened
  // and closes. The base writes WriteToStream's bytes, for formats whose file is that stream.
  virtual void SaveToStream(base::Stream& target, const TsWorkbook& workbook);

  // Writes the whole workbook into `stream`. The base throws SheetError kUnsupportedWriteFormat.
  virtual void WriteToStream(base::Stream& stream, const TsWorkbook& workbook);

  // Cell writers, called by WriteCells. The formula writers of the base write nothing.
  virtual void WriteFormulaCell(base::Stream& stream, uint16_t row, uint16_t col,
                                const TsFormula& formula);
  virtual void WriteRPNFormulaCell(base::Stream& stream, uint16_t row, uint16_t col,
                                   const TsRPNFormula& formula);
  // `text` is UTF-8; `cell` is the cell being written, for its formatting.
  virtual void WriteTextCell(base::Stream& stream, uint16_t row, uint16_t col,
                             const std::string& text, const TCell& cell) = 0;
  virtual void WriteNumberCell(base::Stream& stream, uint32_t row, uint32_t col, double value,
                               const TCell& cell) = 0;

  // Rebuilds Styles: AddDefaultStyles, then one entry for every formatting met in the workbook's
  // cells (worksheet order, cell order) that FindStyle does not already find. Each new entry's
  // Row is set to NextStyleIndex, which then grows by one.
  void CollectStyles(const TsWorkbook& workbook);

  // The index of the first Styles entry with the cell's formatting, or -1. FormatFlags must be
  // equal; Rotation, Borders and Background are compared only when their flag is set.
  int32_t FindStyle(const TCell& cell) const;

  // Hands every cell of `worksheet`, in order, to the writer of its kind. Empty and date-time
  // cells are skipped; rows given as 16 bits are the low 16 bits of Row.
  void WriteCells(base::Stream& stream, const TsWorksheet& worksheet);

  const std::vector<TCell>& styles() const { return Styles; }
  int32_t next_style_index() const { return NextStyleIndex; }

 protected:
  // One entry per distinct formatting. Only the four formatting fields and Row, which holds the
  // index the format gives that formatting, are meaningful.
  std::vector<TCell> Styles;
  int32_t NextStyleIndex = 0;
};

}  // namespace quarrymint::sheet

#endif  // QUARRYMINT_SHEET_CUSTOM_SPREAD_WRITER_H_
