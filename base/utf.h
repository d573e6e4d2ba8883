#ifndef QUARRYMINT_BASE_UTF_H_
#define QUARRYMINT_BASE_UTF_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace quarrymint::base {

inline constexpr char16_t kReplacementCharacter = 0xFFFD;

// The most UTF-16 code units a spreadsheet cell holds; longer texts are cut to it.
inline constexpr size_t kMaxCellUnits = 32767;

// Appends the UTF-16 form of `utf8` to `out`. Characters above U+FFFF become surrogate pairs. Each
// maximal ill-formed subsequence (a stray continuation byte, a cut-short sequence, an overlong
// form, an encoded surrogate, a value above U+10FFFF) becomes one U+FFFD, so a non-empty text
// never converts to an empty one.
void AppendUtf16(std::string_view utf8, std::u16string& out);
std::u16string Utf8ToUtf16(std::string_view utf8);

// The length in bytes (1 to 4) of the well-formed UTF-8 sequence that `utf8` starts with; 0 when
// it is empty or starts with an ill-formed one.
size_t Utf8SequenceLength(std::string_view utf8);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace quarrymint::base

#endif  // QUARRYMINT_BASE_UTF_H_
