#ifndef QUARRYMINT_BIFF8_BIFF8_WRITER_H_
#define QUARRYMINT_BIFF8_BIFF8_WRITER_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/stream.h"
#include "biff8/detail/records.h"
#include "sheet/biff_writer.h"
#include "sheet/workbook.h"

namespace quarrymint::biff8 {

// Writes a workbook as an Excel 97 file: BIFF8 records in the stream "Workbook" of a compound
// document. Registered under sheet::fmtExcel97.
//
// XF indexes: 0-14 style XFs, 15 unformatted cells, 16 and 17 rotated text, 18 bold, 19 onward
// the other formattings met in the workbook, in the order CollectStyles finds them.
//
// Texts of up to 4107 UTF-16 code units are LABEL records; longer ones (cut to 32767 units) go
// into a shared string table in the globals and their cells become LABELSST records.
class TsSpreadBIFF8Writer : public sheet::TsSpreadBIFFWriter {
 public:
  // Seeds the four formattings that have fixed XF records (indexes 15-18).
  void AddDefaultStyles() override;

  // Builds the whole stream in memory, then writes the compound file. Throws Biff8Error (a limit
  // of the format) before anything is written, and the compound layer's errors, among them
  // "File already exists "<file_name>"" when the file exists and `overwrite_existing` is false.
  void SaveToFile(const std::string& file_name, const sheet::TsWorkbook& workbook,
                  bool overwrite_existing) override;

  // Builds the whole stream in memory, then writes the compound file into `target`.
  void SaveToStream(base::Stream& target, const sheet::TsWorkbook& workbook) override;

  // Writes the record sequence into `stream`, which must be empty and seekable; the BOUNDSHEET
  // positions are positions in it. Throws Biff8Error, with nothing written, for a worksheet with
  // a cell beyond row 65535 or a name longer than 255 UTF-16 code units.
  void WriteToStream(base::Stream& stream, const sheet::TsWorkbook& workbook) override;

  void WriteFormulaCell(base::Stream& stream, uint16_t row, uint16_t col,
                        const sheet::TsFormula& formula) override;
  void WriteRPNFormulaCell(base::Stream& stream, uint16_t row, uint16_t col,
                           const sheet::TsRPNFormula& formula) override;
  // A LABEL record; a LABELSST record for a text longer than a LABEL can hold (the next index of
  // the shared string table WriteToStream wrote); nothing for an empty text.
  void WriteTextCell(base::Stream& stream, uint16_t row, uint16_t col, const std::string& text,
                     const sheet::TCell& cell) override;
  // A NUMBER record with the low 16 bits of row and column and XF index 0.
  void WriteNumberCell(base::Stream& stream, uint32_t row, uint32_t col, double value,
                       const sheet::TCell& cell) override;

  // Writes the 2-byte XF index of `cell` to `stream`.
  void WriteXFIndex(base::Stream& stream, const sheet::TCell& cell);

 private:
  uint16_t XfIndexOf(const sheet::TCell& cell) const;
  // Converts `text` into utf16_, cut to the most a cell holds.
  void ConvertCellText(const std::string& text);
  void CheckLimits(const sheet::TsWorkbook& workbook);
  void Flush(base::Stream& stream);
  // Writes the LABEL record of a text of at most kMaxLabelUnits bytes when it is all ASCII;
  // false, with nothing written, when it is not.
  bool WriteAsciiLabel(base::Stream& stream, uint16_t row, uint16_t col, uint16_t xf,
                       std::string_view text);

  // Scratch buffers reused for every record, so that writing a cell allocates nothing.
  detail::RecordBuffer record_;
  std::array<uint8_t, 4 + detail::kMaxRecordData> label_;
  std::u16string utf16_;
  // Index of the next shared string a LABELSST refers to.
  uint32_t next_shared_string_ = 0;
};

}  // namespace quarrymint::biff8

#endif  // QUARRYMINT_BIFF8_BIFF8_WRITER_H_
