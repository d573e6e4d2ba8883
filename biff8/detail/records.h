#ifndef QUARRYMINT_BIFF8_DETAIL_RECORDS_H_
#define QUARRYMINT_BIFF8_DETAIL_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarrymint::biff8::detail {

// Record identifiers.
inline constexpr uint16_t kIdBof = 0x0809;
inline constexpr uint16_t kIdEof = 0x000A;
inline constexpr uint16_t kIdWindow1 = 0x003D;
inline constexpr uint16_t kIdFont = 0x0031;
inline constexpr uint16_t kIdPalette = 0x0092;
inline constexpr uint16_t kIdXf = 0x00E0;
inline constexpr uint16_t kIdStyle = 0x0293;
inline constexpr uint16_t kIdBoundSheet = 0x0085;
inline constexpr uint16_t kIdSst = 0x00FC;
inline constexpr uint16_t kIdContinue = 0x003C;
inline constexpr uint16_t kIdIndex = 0x020B;
inline constexpr uint16_t kIdDimensions = 0x0200;
inline constexpr uint16_t kIdWindow2 = 0x023E;
inline constexpr uint16_t kIdLabel = 0x0204;
inline constexpr uint16_t kIdLabelSst = 0x00FD;
inline constexpr uint16_t kIdNumber = 0x0203;

// The most data bytes one record may carry.
inline constexpr size_t kMaxRecordData = 8224;
// The longest text a LABEL record can carry: 9 + 2n data bytes must fit in one record.
inline constexpr size_t kMaxLabelUnits = (kMaxRecordData - 9) / 2;
// The longest sheet name a BOUNDSHEET record can carry (its length field is one byte).
inline constexpr size_t kMaxSheetNameUnits = 255;
// The last row index a cell record can carry.
inline constexpr uint32_t kMaxRow = 65535;

inline constexpr uint16_t kBofWorkbookGlobals = 0x0005;
inline constexpr uint16_t kBofWorksheet = 0x0010;
inline constexpr uint16_t kWindow2FirstSheet = 0x06B6;  // selected and shown in the window
inline constexpr uint16_t kWindow2OtherSheet = 0x00B6;  // neither selected nor shown

// Record bytes are gathered here, little-endian whatever the processor, then handed to a stream
// in one write. Begin() starts a record; End() fills in its data length.
class RecordBuffer {
 public:
  void Clear() { bytes_.clear(); }
  void Begin(uint16_t id);
  void End();

  void U8(uint8_t v) { bytes_.push_back(v); }
  void U16(uint16_t v);
  void U32(uint32_t v);
  void F64(double v);
  void Utf16(std::u16string_view text);
  void Zeros(size_t count) { bytes_.insert(bytes_.end(), count, 0); }
  // Rewrites the 4 bytes at `at`, which must have been appended already.
  void PutU32At(size_t at, uint32_t v);

  // Data bytes of the record begun last.
  size_t DataSize() const { return bytes_.size() - record_start_ - 4; }
  // Where the record begun last starts: the bytes before it are whole records.
  size_t RecordStart() const { return record_start_; }
  // Drops the whole records before the one begun last, which then starts at 0.
  void DropCompleted();
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
  size_t record_start_ = 0;
};

// Fields of one XF (cell format) record.
struct XfFields {
  uint16_t font = 0;
  bool style_xf = false;
  uint8_t rotation = 0;  // 0, 90 (counter-clockwise) or 180 (clockwise)
  uint8_t borders = 0;   // bdTop, bdLeft, bdRight, bdBottom bits
  bool background = false;
  uint16_t fill_colour = 0;  // a palette index, used when `background` is set
};

// Each appends one whole record (header and data) to `out`.
void AppendBof(RecordBuffer& out, uint16_t type);
void AppendEof(RecordBuffer& out);
void AppendWindow1(RecordBuffer& out);
void AppendFont(RecordBuffer& out, bool bold);
void AppendPalette(RecordBuffer& out);
void AppendXf(RecordBuffer& out, const XfFields& xf);
void AppendStyle(RecordBuffer& out);
// The position field is written as 0; the caller patches it. `name` holds at most 255 units.
void AppendBoundSheet(RecordBuffer& out, std::u16string_view name);
void AppendIndex(RecordBuffer& out);
void AppendDimensions(RecordBuffer& out, uint32_t last_row, uint16_t last_col);
void AppendWindow2(RecordBuffer& out, uint16_t options);
// `text` holds at most kMaxLabelUnits units.
void AppendLabel(RecordBuffer& out, uint16_t row, uint16_t col, uint16_t xf,
                 std::u16string_view text);
void AppendLabelSst(RecordBuffer& out, uint16_t row, uint16_t col, uint16_t xf, uint32_t index);
void AppendNumber(RecordBuffer& out, uint16_t row, uint16_t col, uint16_t xf, double value);

// Appends the records of the workbook globals that come before the BOUNDSHEETs: BOF, WINDOW1,
// the five fonts (the second bold), PALETTE, the 15 style XFs, the four fixed cell XFs (15
// unformatted, 16 counter-clockwise, 17 clockwise, 18 bold), then `more_xfs` (19 onward) and
// STYLE.
void AppendGlobalsHead(RecordBuffer& out, const std::vector<XfFields>& more_xfs);

// Encodes an SST record and its CONTINUE records one string at a time, so that a writer can hand
// each completed record on before the next string is known. The records are built in `out`,
// which must outlive the encoder: after each Add, the bytes before out.RecordStart() are whole
// records, which the caller may take away (DropCompleted) or leave for later.
class SharedStringsEncoder {
 public:
  // Begins the SST record with its two counts: total references and unique strings.
  SharedStringsEncoder(RecordBuffer& out, uint32_t total_references, uint32_t unique_strings);
  // Appends one string of at most base::kMaxCellUnits units. Its 3-byte header is never split from
  // its first character; its characters may continue in the next record, which then starts with
  // the option byte again, and a split never falls inside a surrogate pair.
  void Add(std::u16string_view text);
  // Ends the last record. Call once, after the last Add.
  void Finish();

 private:
  RecordBuffer& out_;
};

// Where an SST record's two counts (total references, then unique strings, 4 bytes each) begin,
// counted from the start of its header.
inline constexpr size_t kSstCountsOffset = 4;

// Appends an SST record holding `strings` (each at most base::kMaxCellUnits units), followed by as
// many CONTINUE records as its size needs, split as SharedStringsEncoder splits them.
void AppendSharedStrings(RecordBuffer& out, const std::vector<std::u16string>& strings,
                         uint32_t total_references);

// The first `limit` units of `text` or fewer, so that no surrogate pair is cut in two.
size_t CutWithoutSplittingPairs(std::u16string_view text, size_t limit);

}  // namespace quarrymint::biff8::detail

#endif  // QUARRYMINT_BIFF8_DETAIL_RECORDS_H_
