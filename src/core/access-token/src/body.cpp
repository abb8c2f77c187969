#include "nivor/access_token/body.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <variant>

#include <nlohmann/json.hpp>

namespace nivor::access_token {

namespace {

using json = nlohmann::json;

enum class FieldType { text, time };

struct Field {
  std::string_view name;
  FieldType type;
};

using Value = std::variant<std::monostate, std::string, std::uint64_t>;

// SAX handler that fills the fields of one body and refuses everything the
// rules above refuse. The parser is iterative, so deep nesting inside a skipped
// value costs memory, not stack.
class StrictReader {
 public:
  explicit StrictReader(std::span<const Field> fields) : fields_(fields), values_(fields.size()) {}

  std::vector<Value> take_values() { return std::move(values_); }

  bool complete() const {
    for (const auto& value : values_) {
      if (std::holds_alternative<std::monostate>(value)) return false;
    }
    return true;
  }

  // --- nlohmann SAX interface ---
  bool null() { return primitive(std::nullopt); }
  bool boolean(bool) { return primitive(std::nullopt); }
  bool number_integer(json::number_integer_t value) {
    // Only numbers written with a minus sign arrive here; "-0" is still zero.
    if (value < 0) return primitive(std::nullopt);
    return primitive(Value(static_cast<std::uint64_t>(value)));
  }
  bool number_unsigned(json::number_unsigned_t value) { return primitive(Value(std::uint64_t{value})); }
  bool number_float(json::number_float_t, const json::string_t&) { return primitive(std::nullopt); }
  bool string(json::string_t& value) { return primitive(Value(std::move(value))); }
  bool binary(json::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(Container::object); }
  bool start_array(std::size_t) { return open(Container::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(json::string_t& key) {
    if (depth_ > 1) return true;  // inside a skipped value
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].name == key) {
        if (!std::holds_alternative<std::monostate>(values_[i])) return false;
        pending_ = i;
        return true;
      }
    }
    if (!unknown_keys_.insert(key).second) return false;
    skipping_ = true;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Container { none, object, array };

  bool open(Container kind) {
    if (depth_ == 0) {
      top_ = kind;
      depth_ = 1;
      return true;
    }
    // Below the top level only a skipped value may hold containers.
    if (depth_ == 1 && !(top_ == Container::object && skipping_)) return false;
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 1) {
      skipping_ = false;
    } else if (depth_ == 0) {
      if (top_ == Container::array && next_index_ != fields_.size()) return false;
      return complete();
    }
    return true;
  }

  // A non-container value; nullopt stands for a type no field accepts.
  bool primitive(std::optional<Value> value) {
    if (depth_ == 0) return false;  // a body must be an object or an array
    if (depth_ > 1) return true;    // inside a skipped value
    std::size_t index = 0;
    if (top_ == Container::object) {
      if (skipping_) {
        skipping_ = false;
        return true;
      }
      if (!pending_) return false;
      index = *pending_;
      pending_.reset();
    } else {
      if (next_index_ >= fields_.size()) return false;
      index = next_index_++;
    }
    if (!value) return false;
    bool fits = fields_[index].type == FieldType::text ? std::holds_alternative<std::string>(*value)
                                                       : std::holds_alternative<std::uint64_t>(*value);
    if (!fits) return false;
    values_[index] = std::move(*value);
    return true;
  }

  std::span<const Field> fields_;
  std::vector<Value> values_;
  std::set<std::string, std::less<>> unknown_keys_;
  Container top_ = Container::none;
  std::size_t depth_ = 0;
  std::size_t next_index_ = 0;
  std::optional<std::size_t> pending_;
  bool skipping_ = false;
};

// Reads `json` against `fields`; on success every value is set.
std::optional<std::vector<Value>> read_fields(ByteView bytes, std::span<const Field> fields) {
  // The parser's lexer takes a NUL byte for the end of its input, so
  // `{...}\0junk` would read as `{...}`. JSON text never holds a raw NUL (a
  // string must escape it), so refusing one anywhere leaves the parser every
  // byte, and its strict mode then refuses all but white space after the value.
  if (std::find(bytes.begin(), bytes.end(), std::uint8_t{0}) != bytes.end()) return std::nullopt;
  StrictReader reader(fields);
  bool ok = false;
  try {
    const char* begin = reinterpret_cast<const char*>(bytes.data());
    ok = json::sax_parse(begin, begin + bytes.size(), &reader, json::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok || !reader.complete()) return std::nullopt;
  return reader.take_values();
}

std::string take_text(std::vector<Value>& values, std::size_t i) { return std::move(std::get<std::string>(values[i])); }
std::uint64_t take_time(const std::vector<Value>& values, std::size_t i) { return std::get<std::uint64_t>(values[i]); }

constexpr std::array kBodyFields{
    Field{"iss", FieldType::text}, Field{"aud", FieldType::text}, Field{"sub", FieldType::text},
    Field{"did", FieldType::text}, Field{"iat", FieldType::time}, Field{"exp", FieldType::time},
};

constexpr std::array kTicketFields{
    Field{"iss", FieldType::text}, Field{"aud", FieldType::text}, Field{"sub", FieldType::text},
    Field{"did", FieldType::text}, Field{"tgt", FieldType::text}, Field{"jti", FieldType::text},
    Field{"iat", FieldType::time}, Field{"exp", FieldType::time},
};

constexpr std::array kStaffFields{
    Field{"iss", FieldType::text}, Field{"aud", FieldType::text}, Field{"sub", FieldType::text},
    Field{"name", FieldType::text}, Field{"join", FieldType::text}, Field{"iat", FieldType::time},
    Field{"exp", FieldType::time},
};

}  // namespace

std::expected<Body, TokenError> read_body(ByteView json) {
  auto values = read_fields(json, kBodyFields);
  if (!values) return std::unexpected(TokenError::Malformed);
  auto& v = *values;
  return Body{take_text(v, 0), take_text(v, 1), take_text(v, 2), take_text(v, 3), take_time(v, 4), take_time(v, 5)};
}

std::expected<TicketBody, TokenError> read_ticket_body(ByteView json) {
  auto values = read_fields(json, kTicketFields);
  if (!values) return std::unexpected(TokenError::Malformed);
  auto& v = *values;
  return TicketBody{take_text(v, 0), take_text(v, 1), take_text(v, 2), take_text(v, 3),
                    take_text(v, 4), take_text(v, 5), take_time(v, 6), take_time(v, 7)};
}

std::expected<StaffBody, TokenError> read_staff_body(ByteView json) {
  auto values = read_fields(json, kStaffFields);
  if (!values) return std::unexpected(TokenError::Malformed);
  auto& v = *values;
  return StaffBody{take_text(v, 0), take_text(v, 1), take_text(v, 2), take_text(v, 3),
                   take_text(v, 4), take_time(v, 5), take_time(v, 6)};
}

}  // namespace nivor::access_token
