/*
 * Appends numbers, quoted text and byte lists to a caller's string as readable text. Each function
 * only adds at the end, so successive calls build up one output.
 */
#include <charconv>
#include <cmath>
#include <cstdio>

#include "nivor/wire/message.h"

namespace nivor::wire::detail {

void append_uint(std::string& out, std::uint64_t v) {
  // The longest value has 20 digits, so to_chars cannot run out of room; it writes no terminator,
  // hence the append up to res.ptr.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void append_int(std::string& out, std::int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

namespace {

template <class F>
void append_floating(std::string& out, F v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

}  // namespace

void append_float(std::string& out, float v) { append_floating(out, v); }
void append_double(std::string& out, double v) { append_floating(out, v); }

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void append_byte_list(std::string& out, const std::uint8_t* data, std::size_t size) {
  out += '[';
  for (std::size_t i = 0; i < size; ++i) {
    if (i != 0) out += ", ";
    append_uint(out, data[i]);
  }
  out += ']';
}

}  // namespace nivor::wire::detail
