/*
 * Splits one record of COPY's text format at its tabs and turns the values into cell texts. A
 * value without a backslash is converted straight from the record; one with escapes is first
 * rebuilt in the caller's scratch string. Plain copies reuse the field's room, and ValueText is
 * called only where the text may change.
 */
#include "engines/postgresql/detail/copy_text.h"

#include <cstring>

#include "base/utf.h"
#include "engines/postgresql/detail/value_text.h"

namespace quarrymint::engines::postgresql::detail {
namespace {

// The character that COPY's escape "\c" stands for.
char Unescaped(char c) {
  switch (c) {
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case 'v':
      return '\v';
    default:
      return c;
  }
}

}  // namespace

void AssignValueText(uint32_t type, std::string_view value, std::string& text, bool plain) {
  switch (type) {
    case kTimestampTzOid:
      // Without `plain` this type keeps the server's text, so it takes the copying path below.
      if (!plain) break;
      text = ValueText(type, value, plain);
      return;
    case kBoolOid:
    case kByteaOid:
    case kFloat4Oid:
    case kFloat8Oid:
    case kDateOid:
    case kTimestampOid:
      text = ValueText(type, value, plain);
      return;
    default:
      break;
  }
  // Never more UTF-16 units than bytes: a text this short is never cut.
  if (value.size() <= base::kMaxCellUnits) {
    text.assign(value.data(), value.size());
  } else {
    text = ValueText(type, value, plain);
  }
}

bool CopyRecordFields(std::string_view record, const std::vector<uint32_t>& types,
                      std::vector<std::string>& fields, std::string& scratch, bool plain) {
  if (!record.empty() && record.back() == '\n') record.remove_suffix(1);
  fields.resize(types.size());
  const char* at = record.data();
  const char* const end = at + record.size();
  for (size_t c = 0; c < types.size(); ++c) {
    if (c > 0) {
      if (at == end || *at != '\t') return false;
      ++at;
    }
    // A tab inside a value arrives escaped as "\t", so a raw tab can only be a separator.
    const auto* tab = static_cast<const char*>(std::memchr(at, '\t', static_cast<size_t>(end - at)));
    const char* const stop = tab != nullptr ? tab : end;
    const std::string_view raw(at, static_cast<size_t>(stop - at));
    at = stop;
    // Tested before unescaping, which would turn the mark into "N"; a value that really reads \N
    // arrives with its backslash doubled and does not match.
    if (raw == "\\N") {
      fields[c].clear();
      continue;
    }
    if (raw.find('\\') == std::string_view::npos) {
      AssignValueText(types[c], raw, fields[c], plain);
      continue;
    }
    scratch.clear();
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 1 < raw.size()) {
        scratch += Unescaped(raw[++i]);
      } else {
        scratch += raw[i];
      }
    }
    AssignValueText(types[c], scratch, fields[c], plain);
  }
  // A tab left over here means more fields than types.
  return at == end;
}

}  // namespace quarrymint::engines::postgresql::detail
