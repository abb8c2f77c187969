/*
 * Turns a file name that may hold any bytes into one fit to store, and derives further strings for
 * a saved file. clean_file_name keeps the last path part, decodes it scalar by scalar, replaces or
 * drops unwanted characters, trims the ends and marks reserved device names, then leaves the
 * length to shorten_name. numbered_name and quarantine_value stand apart. Nothing here keeps state
 * or touches the disk.
 */
#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "nivor/base/unicode_space.h"
#include "nivor/session/files.h"

namespace nivor::session::files {
namespace {

// Decodes one scalar at `text[i]`, advancing i; a malformed sequence gives
// U+FFFD for its first byte, so a name that is not UTF-8 still cleans.
char32_t next_scalar(std::string_view text, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  auto cont = [&](std::size_t k) -> int {
    if (i + k >= text.size()) return -1;
    const auto b = static_cast<unsigned char>(text[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t len = 0;
  char32_t c = 0;
  // The smallest scalar that needs this length. The bytes C0 AF would decode to 0x2F, below 0x80,
  // so they give U+FFFD and a slash has only its one-byte form.
  char32_t least = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, c = b0 & 0x1F, least = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, least = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, least = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const int v = cont(k);
    if (v < 0) {
      // Only the first byte is used up, so the bytes after it are read afresh: E2 41 gives U+FFFD
      // and then 'A'.
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | static_cast<char32_t>(v);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return c;
}

// Expects a scalar as next_scalar returns it and does no range check of its own. U+20AC takes the
// three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_forbidden(char32_t c) {
  switch (c) {
    case U'<': case U'>': case U':': case U'"': case U'/': case U'\\': case U'|': case U'?': case U'*':
      return true;
    default:
      return false;
  }
}

// Unicode general category Cf.
bool is_format(char32_t c) {
  struct Range {
    char32_t first, last;
  };
  static constexpr std::array<Range, 23> kFormat{{
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
      {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
      {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F}, {0, 0},             {0, 0},
  }};
  for (const Range& r : kFormat) {
    // Spare slots at the table's end are {0, 0}; without the test on last they would match U+0000.
    if (r.last != 0 && c >= r.first && c <= r.last) return true;
  }
  return false;
}

bool is_reserved(std::string_view stem) {
  static constexpr std::array<std::string_view, 4> kPlain{"CON", "PRN", "AUX", "NUL"};
  auto upper = [](std::string_view s) {
    std::string u(s);
    for (char& ch : u) {
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    return u;
  };
  const std::string u = upper(stem);
  for (std::string_view p : kPlain) {
    if (u == p) return true;
  }
  return u.size() == 4 && (u.starts_with("COM") || u.starts_with("LPT")) && u[3] >= '1' && u[3] <= '9';
}

// The largest character boundary of `text` at or below `limit`.
std::size_t boundary_at_most(std::string_view text, std::size_t limit) {
  if (limit >= text.size()) return text.size();
  // text[cut] is the first byte left out. While it continues a character, the cut moves back: for
  // 61 C3 A9 and limit 2 it goes from 2 to 1.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace

std::string shorten_name(std::string_view name, std::size_t limit) {
  if (name.size() <= limit) return std::string(name);
  std::string_view extension;
  const std::size_t dot = name.rfind('.');
  // The extension counts with its dot and is kept when it has at most 16 bytes and leaves room for
  // at least one byte before it. With limit 10, "abcdefghij.txt" becomes "abcdef.txt".
  if (dot != std::string_view::npos && dot != 0 && name.size() - dot <= 16 && name.size() - dot < limit) {
    extension = name.substr(dot);
  }
  const std::string_view rest = name.substr(0, name.size() - extension.size());
  std::string out(rest.substr(0, boundary_at_most(rest, limit - extension.size())));
  out += extension;
  return out;
}

std::string clean_file_name(std::string_view name) {
  const std::size_t sep = name.find_last_of("/\\");
  const std::string_view last = sep == std::string_view::npos ? name : name.substr(sep + 1);

  std::string mapped;
  mapped.reserve(last.size());
  for (std::size_t i = 0; i < last.size();) {
    const char32_t c = next_scalar(last, i);
    if (is_control(c) || is_forbidden(c)) {
      mapped.push_back('_');
    } else if (!is_format(c)) {
      append_utf8(mapped, c);
    }
  }

  // A name such as ".." loses every character here and falls back to "file"; so does a path that
  // ends in a separator, whose last part is empty.
  std::size_t begin = 0;
  std::size_t end = mapped.size();
  while (begin < end && (mapped[begin] == '.' || mapped[begin] == ' ')) ++begin;
  while (end > begin && (mapped[end - 1] == '.' || mapped[end - 1] == ' ')) --end;
  std::string clean = mapped.substr(begin, end - begin);
  if (clean.empty()) clean = "file";

  // The stem ends at the first dot, not the last, so "nul.tar.gz" is tested as "nul" and becomes
  // "_nul.tar.gz".
  std::string_view stem(clean);
  stem = stem.substr(0, stem.find('.'));
  // Trailing white space only: the leading side is kept as it stands.
  while (!stem.empty()) {
    // Steps back to the lead byte of the last character, since white space can take several bytes
    // in UTF-8.
    std::size_t k = stem.size() - 1;
    while (k > 0 && (static_cast<unsigned char>(stem[k]) & 0xC0) == 0x80) --k;
    std::size_t j = k;
    if (!is_unicode_space(next_scalar(stem, j))) break;
    stem = stem.substr(0, k);
  }
  if (is_reserved(stem)) clean.insert(clean.begin(), '_');

  // Comes last, so that an added underscore counts towards the limit.
  return shorten_name(clean, kNameBytes);
}

// Puts the number before the last dot: "a.tar.gz" with 2 gives "a.tar (2).gz". A name whose only
// dot comes first has no extension here, so ".profile" becomes ".profile (2)".
std::string numbered_name(std::string_view name, std::uint32_t n) {
  if (n == 0) return std::string(name);
  const std::string number = " (" + std::to_string(n) + ")";
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) {
    std::string out(name.substr(0, dot));
    out += number;
    out += name.substr(dot);
    return out;
  }
  return std::string(name) + number;
}

std::string quarantine_value(std::int64_t seconds) {
  // A negative value would become a huge one in the unsigned cast below. 255 gives "000000ff";
  // larger values can take up to 16 digits, which the buffer holds.
  if (seconds < 0) seconds = 0;
  char hex[32];
  std::snprintf(hex, sizeof hex, "%08llx", static_cast<unsigned long long>(seconds));
  return std::string("0081;") + hex + ";Nivor;";
}

}  // namespace nivor::session::files
