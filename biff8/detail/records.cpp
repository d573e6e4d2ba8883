#include "biff8/detail/records.h"

#include <bit>
#include <cassert>
#include <cstring>

#include "sheet/cell.h"

namespace quarrymint::biff8::detail {
namespace {

constexpr std::u16string_view kFontName = u"Arial";

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

}  // namespace

void RecordBuffer::Begin(uint16_t id) {
  record_start_ = bytes_.size();
  U16(id);
  U16(0);
}

void RecordBuffer::End() {
  const size_t length = DataSize();
  assert(length <= kMaxRecordData);
  bytes_[record_start_ + 2] = static_cast<uint8_t>(length & 0xFF);
  bytes_[record_start_ + 3] = static_cast<uint8_t>(length >> 8);
}

void RecordBuffer::DropCompleted() {
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(record_start_));
  record_start_ = 0;
}

void RecordBuffer::U16(uint16_t v) {
  bytes_.push_back(static_cast<uint8_t>(v & 0xFF));
  bytes_.push_back(static_cast<uint8_t>(v >> 8));
}

void RecordBuffer::U32(uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) bytes_.push_back(static_cast<uint8_t>(v >> shift));
}

void RecordBuffer::PutU32At(size_t at, uint32_t v) {
  assert(at + 4 <= bytes_.size());
  for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void RecordBuffer::F64(double v) {
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  for (int shift = 0; shift < 64; shift += 8) {
    bytes_.push_back(static_cast<uint8_t>(bits >> shift));
  }
}

void RecordBuffer::Utf16(std::u16string_view text) {
  const size_t start = bytes_.size();
  bytes_.resize(start + 2 * text.size());
  uint8_t* p = bytes_.data() + start;
  for (char16_t unit : text) {
    *p++ = static_cast<uint8_t>(unit & 0xFF);
    *p++ = static_cast<uint8_t>(unit >> 8);
  }
}

// BOF, 16 bytes:
//   0  2  BIFF version 0x0600
//   2  2  substream type
//   4  2  build identifier 0x1FD2
//   6  2  build year 0x07CD
//   8  4  file history flags
//  12  4  lowest BIFF version
void AppendBof(RecordBuffer& out, uint16_t type) {
  out.Begin(kIdBof);
  out.U16(0x0600);
  out.U16(type);
  out.U16(0x1FD2);
  out.U16(0x07CD);
  out.U32(0);
  out.U32(0);
  out.End();
}

void AppendEof(RecordBuffer& out) {
  out.Begin(kIdEof);
  out.End();
}

// WINDOW1, 18 bytes: position x, y, width, height (twips), options (scroll bars and sheet tabs),
// active sheet, first visible tab, selected sheet count, tab bar width (1/1000 of the window).
void AppendWindow1(RecordBuffer& out) {
  out.Begin(kIdWindow1);
  out.U16(0);
  out.U16(0x0069);
  out.U16(0x339F);
  out.U16(0x1B5D);
  out.U16(0x0038);
  out.U16(0);
  out.U16(0);
  out.U16(1);
  out.U16(0x0258);
  out.End();
}

// FONT, 16 + 2n bytes:
//   0  2  height in 1/20 pt
//   2  2  option flags
//   4  2  colour index (0x7FFF: window text)
//   6  2  weight
//   8  2  escapement
//  10  1  underline   11  1  family   12  1  character set   13  1  reserved
//  14  1  name length n
//  15  1  0x01 (UTF-16)
//  16 2n  name
void AppendFont(RecordBuffer& out, bool bold) {
  out.Begin(kIdFont);
  out.U16(0x00C8);
  out.U16(bold ? 0x0001 : 0x0000);
  out.U16(0x7FFF);
  out.U16(bold ? 0x02BC : 0x0190);
  out.U16(0);
  out.Zeros(4);
  out.U8(static_cast<uint8_t>(kFontName.size()));
  out.U8(0x01);
  out.Utf16(kFontName);
  out.End();
}

// PALETTE, 226 bytes: the colour count 56, then each colour as red, green, blue, 0. Palette
// indexes 8-25 hold the model's colours; the rest are white.
void AppendPalette(RecordBuffer& out) {
  constexpr int kColours = 56;
  out.Begin(kIdPalette);
  out.U16(kColours);
  for (int i = 0; i < kColours; ++i) {
    const uint32_t rgb =
        i < static_cast<int>(sheet::kCellColourRgb.size()) ? sheet::kCellColourRgb[i] : 0xFFFFFF;
    out.U8(static_cast<uint8_t>(rgb >> 16));
    out.U8(static_cast<uint8_t>(rgb >> 8));
    out.U8(static_cast<uint8_t>(rgb));
    out.U8(0);
  }
  out.End();
}

// XF, 20 bytes:
//   0  2  font index
//   2  2  number format index
//   4  2  type and parent: 0xFFF4 style XF, 0x0000 cell XF with parent style 0
//   6  1  alignment 0x20 (general, bottom)
//   7  1  rotation
//   8  1  indent, shrink, direction
//   9  1  used-attribute flags
//  10  4  left/right/top/bottom line styles, left and right line colours
//  14  4  top and bottom line colours, fill pattern
//  18  2  fill colours
void AppendXf(RecordBuffer& out, const XfFields& xf) {
  uint32_t lines = 0x04080000;
  if (xf.borders & sheet::bdTop) lines |= 0x00000100;
  if (xf.borders & sheet::bdLeft) lines |= 0x00000001;
  if (xf.borders & sheet::bdRight) lines |= 0x00000010;
  if (xf.borders & sheet::bdBottom) lines |= 0x00001000;
  out.Begin(kIdXf);
  out.U16(xf.font);
  out.U16(0);
  out.U16(xf.style_xf ? 0xFFF4 : 0x0000);
  out.U8(0x20);
  out.U8(xf.rotation);
  out.U8(0);
  out.U8(0xFC);
  out.U32(lines);
  out.U32(0x00000408 | (xf.background ? 0x04000000u : 0u));
  out.U16(xf.background ? xf.fill_colour : 0);
  out.End();
}

// STYLE, 4 bytes: built-in style of XF 0 (0x8000), style identifier 0 (Normal), level 0xFF.
void AppendStyle(RecordBuffer& out) {
  out.Begin(kIdStyle);
  out.U16(0x8000);
  out.U8(0);
  out.U8(0xFF);
  out.End();
}

void AppendGlobalsHead(RecordBuffer& out, const std::vector<XfFields>& more_xfs) {
  constexpr int kStyleXfCount = 15;
  AppendBof(out, kBofWorkbookGlobals);
  AppendWindow1(out);
  AppendFont(out, /*bold=*/false);
  AppendFont(out, /*bold=*/true);
  for (int i = 0; i < 3; ++i) AppendFont(out, /*bold=*/false);
  AppendPalette(out);
  XfFields style_xf;
  style_xf.style_xf = true;
  for (int i = 0; i < kStyleXfCount; ++i) AppendXf(out, style_xf);
  AppendXf(out, {});                 // 15: unformatted
  AppendXf(out, {.rotation = 90});   // 16: counter-clockwise
  AppendXf(out, {.rotation = 180});  // 17: clockwise
  AppendXf(out, {.font = 1});        // 18: bold
  for (const XfFields& xf : more_xfs) AppendXf(out, xf);
  AppendStyle(out);
}

// BOUNDSHEET, 8 + 2n bytes: position of the sheet's BOF (4), visibility, sheet type, name length
// n, 0x01 (UTF-16), name.
void AppendBoundSheet(RecordBuffer& out, std::u16string_view name) {
  out.Begin(kIdBoundSheet);
  out.U32(0);
  out.U8(0);
  out.U8(0);
  out.U8(static_cast<uint8_t>(name.size()));
  out.U8(0x01);
  out.Utf16(name);
  out.End();
}

// INDEX, 16 bytes: reserved (4), first row (4), last row + 1 (4), position of a column-width
// record (4), then one DBCELL position per row block. All zero here: an empty row range and no
// DBCELL positions, which readers take as "no index". An empty range cannot contradict
// DIMENSIONS; should the row fields ever be filled, they must be DIMENSIONS' first row and last
// row + 1, taken from the same LastRowIndex as AppendDimensions gets (the record tests check that
// the two agree whenever INDEX names a range).
void AppendIndex(RecordBuffer& out) {
  out.Begin(kIdIndex);
  out.Zeros(16);
  out.End();
}

// DIMENSIONS, 14 bytes: first row (4), last row + 1 (4), first column (2), last column + 1 (2),
// reserved (2).
void AppendDimensions(RecordBuffer& out, uint32_t last_row, uint16_t last_col) {
  out.Begin(kIdDimensions);
  out.U32(0);
  out.U32(last_row + 1);
  out.U16(0);
  out.U16(static_cast<uint16_t>(last_col + 1));
  out.U16(0);
  out.End();
}

// WINDOW2, 18 bytes: options (2), then first visible row and column, grid line colour, reserved,
// two cached zoom factors (2 each) and 4 reserved bytes, all zero.
void AppendWindow2(RecordBuffer& out, uint16_t options) {
  out.Begin(kIdWindow2);
  out.U16(options);
  out.Zeros(16);
  out.End();
}

// LABEL, 9 + 2n bytes: row, column, XF index (2 each), length n (2), 0x01 (UTF-16), text.
void AppendLabel(RecordBuffer& out, uint16_t row, uint16_t col, uint16_t xf,
                 std::u16string_view text) {
  out.Begin(kIdLabel);
  out.U16(row);
  out.U16(col);
  out.U16(xf);
  out.U16(static_cast<uint16_t>(text.size()));
  out.U8(0x01);
  out.Utf16(text);
  out.End();
}

// LABELSST, 10 bytes: row, column, XF index (2 each), index into the shared strings (4).
void AppendLabelSst(RecordBuffer& out, uint16_t row, uint16_t col, uint16_t xf, uint32_t index) {
  out.Begin(kIdLabelSst);
  out.U16(row);
  out.U16(col);
  out.U16(xf);
  out.U32(index);
  out.End();
}

// NUMBER, 14 bytes: row, column, XF index (2 each), the value as an IEEE double (8).
void AppendNumber(RecordBuffer& out, uint16_t row, uint16_t col, uint16_t xf, double value) {
  out.Begin(kIdNumber);
  out.U16(row);
  out.U16(col);
  out.U16(xf);
  out.F64(value);
  out.End();
}

// SST: total references (4), unique strings (4), then each string as its length (2), 0x01 and
// its UTF-16LE units. Past kMaxRecordData bytes the data goes on in CONTINUE records.
SharedStringsEncoder::SharedStringsEncoder(RecordBuffer& out, uint32_t total_references,
                                           uint32_t unique_strings)
    : out_(out) {
  out_.Begin(kIdSst);
  out_.U32(total_references);
  out_.U32(unique_strings);
}

void SharedStringsEncoder::Add(std::u16string_view text) {
  // The header and the first character (both units of a pair) belong together.
  const size_t first_units = !text.empty() && IsHighSurrogate(text[0]) ? 2 : 1;
  if (out_.DataSize() + 3 + 2 * first_units > kMaxRecordData) {
    out_.End();
    out_.Begin(kIdContinue);
  }
  out_.U16(static_cast<uint16_t>(text.size()));
  out_.U8(0x01);
  size_t done = 0;
  while (true) {
    const size_t room = (kMaxRecordData - out_.DataSize()) / 2;
    const size_t take = CutWithoutSplittingPairs(text.substr(done), room);
    out_.Utf16(text.substr(done, take));
    done += take;
    if (done == text.size()) break;
    out_.End();
    out_.Begin(kIdContinue);
    out_.U8(0x01);  // the characters go on, still as UTF-16
  }
}

void SharedStringsEncoder::Finish() { out_.End(); }

void AppendSharedStrings(RecordBuffer& out, const std::vector<std::u16string>& strings,
                         uint32_t total_references) {
  SharedStringsEncoder encoder(out, total_references, static_cast<uint32_t>(strings.size()));
  for (const std::u16string& s : strings) encoder.Add(s);
  encoder.Finish();
}

size_t CutWithoutSplittingPairs(std::u16string_view text, size_t limit) {
  if (text.size() <= limit) return text.size();
  if (limit > 0 && IsHighSurrogate(text[limit - 1])) return limit - 1;
  return limit;
}

}  // namespace quarrymint::biff8::detail
