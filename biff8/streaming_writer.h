#ifndef QUARRYMINT_BIFF8_STREAMING_WRITER_H_
#define QUARRYMINT_BIFF8_STREAMING_WRITER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/stream.h"
#include "biff8/biff8_writer.h"
#include "biff8/detail/records.h"

namespace quarrymint::biff8 {

// Gives the writer a new, empty temporary stream that can be written, read and sought: a file
// that nobody else sees and that is freed however the program ends, or memory in tests.
using SpoolFactory = std::function<std::unique_ptr<base::Stream>()>;

// Writes an Excel 97 file from cells that arrive one after another, worksheet by worksheet, each
// worksheet row by row, without holding the cells: the file has the same bytes as
// TsSpreadBIFF8Writer gives for a workbook of the same worksheets and text cells.
//
// The workbook globals come first in the file but name every worksheet and its position, and
// hold the shared strings, so they are written last: each worksheet's records go into a spool as
// its cells arrive (the DIMENSIONS record rewritten in place when the worksheet ends), and each
// text too long for a LABEL record is encoded into the SST records in a second spool, record by
// record, its cell written as a LABELSST. SaveToStream then copies the globals, the SST spool and
// the worksheet spool, in that order, into the compound file. Memory use is a few buffers,
// however many cells and shared strings there are; the spools take the file's size once more.
//
// Spools come from the factory given at construction, the first when the first worksheet begins
// and the second at the first shared string; the factory's errors (and those of writing to a
// spool, a full disk among them) reach the caller of the call that needed it.
class StreamingWorkbookWriter {
 public:
  explicit StreamingWorkbookWriter(SpoolFactory spools);
  StreamingWorkbookWriter(const StreamingWorkbookWriter&) = delete;
  StreamingWorkbookWriter& operator=(const StreamingWorkbookWriter&) = delete;
  ~StreamingWorkbookWriter();

  // Ends the worksheet before, if any, and begins one named `name` (UTF-8). Throws Biff8Error, with
  // nothing of the worksheet written, for a name longer than 255 UTF-16 code units.
  void NewWorksheet(const std::string& name);

  // Adds a text cell (UTF-8, cut to the most a cell holds) to the current worksheet, as
  // TsWorksheet::PutText does; an empty text is a cell that writes no record. Cells must come in
  // the order of the saved file: each one in a later row than the cell before, or in the same
  // row and a later column. Throws Biff8Error, with nothing written, when no worksheet has begun,
  // for a row beyond 65535 or a column beyond sheet::kMaxColumn, and for a cell out of order.
  void PutText(uint32_t row, uint32_t col, const std::string& text);

  int32_t WorksheetCount() const { return static_cast<int32_t>(sheets_.size()); }

  // Ends the last worksheet and writes the whole compound file into `target`, an empty stream
  // that the caller opened and closes, as TsSpreadBIFF8Writer::SaveToStream does. Call once;
  // afterwards nothing more can be added. The compound layer's errors and those of reading the
  // spools pass on.
  void SaveToStream(base::Stream& target);

 private:
  struct Sheet {
    std::string name;
    std::u16string units;          // the name as it is stored
    int64_t spool_start = 0;       // position of its BOF in the worksheet spool
    int64_t dimensions_start = 0;  // position of its DIMENSIONS record there
    // The highest row and column of any cell, as TsSpreadBIFFWriter finds them.
    uint32_t last_row = 0;
    uint16_t last_col = 0;
    // The cell given last, for the order check.
    bool has_cells = false;
    uint32_t previous_row = 0;
    uint32_t previous_col = 0;
  };

  void EndWorksheet();
  // Adds `utf16_` to the shared strings.
  void AddSharedString();

  SpoolFactory spool_factory_;
  std::unique_ptr<base::Stream> sheet_spool_;
  std::unique_ptr<base::Stream> string_spool_;
  std::vector<Sheet> sheets_;
  bool sheet_open_ = false;
  bool saved_ = false;
  uint32_t shared_strings_ = 0;
  // The SST records while they are built; whole ones go to the string spool after each string.
  detail::RecordBuffer sst_;
  std::optional<detail::SharedStringsEncoder> sst_encoder_;
  // Encodes each cell record exactly as the workbook writer does.
  TsSpreadBIFF8Writer cell_writer_;
  sheet::TCell plain_cell_;
  detail::RecordBuffer record_;
  std::u16string utf16_;
};

}  // namespace quarrymint::biff8

#endif  // QUARRYMINT_BIFF8_STREAMING_WRITER_H_
