#ifndef QUARRYMINT_ENGINES_POSTGRESQL_DETAIL_COPY_TEXT_H_
#define QUARRYMINT_ENGINES_POSTGRESQL_DETAIL_COPY_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarrymint::engines::postgresql::detail {

// Puts the cell texts of one record that the server sent in COPY's text format into `fields`: one
// field per column of `types`, separated by tabs, the record ending with a line feed. "\N" alone is
// NULL and gives an empty text; otherwise the backslash escapes (\b \f \n \r \t \v \\, and a
// backslash before any other character for that character) are undone and the value gets its cell
// text by ValueText (in the plain forms when `plain`), so that each field reads as the same value
// sent in a row would. `scratch` is
// room for an unescaped value, kept between calls. Returns false, with `fields` in no set state,
// when the record does not have exactly types.size() fields.
bool CopyRecordFields(std::string_view record, const std::vector<uint32_t>& types,
                      std::vector<std::string>& fields, std::string& scratch, bool plain = false);

// ValueText(type, value, plain) into `text`, reusing its room: the same text, without a new string
// for a value that keeps the server's text.
void AssignValueText(uint32_t type, std::string_view value, std::string& text, bool plain = false);

}  // namespace quarrymint::engines::postgresql::detail

#endif  // QUARRYMINT_ENGINES_POSTGRESQL_DETAIL_COPY_TEXT_H_
