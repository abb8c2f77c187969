#pragma once

// Table-driven Protocol Buffers (proto3) codec. A message type is a plain
// struct that derives from wire::Message<Self> and lists its fields once, in
// ascending tag order, in a static constexpr wire_schema(); encoding, exact
// encoded length, decoding, clearing, equality and the debug text all come
// from that table.
//
//   enum class Mood : std::int32_t { Unspecified = 0, Calm = 1 };  // open: any int32 is kept
//   constexpr std::string_view wire_enum_name(Mood m) {            // found by ADL, for debug text
//     return wire::enum_name(m, {"Unspecified", "Calm"});
//   }
//
//   struct Note : wire::Message<Note> {
//     std::string text;
//     static constexpr auto wire_schema() {
//       return wire::schema("Note", wire::field(1, "text", &Note::text));
//     }
//   };
//
//   struct Ping : wire::Message<Ping> {        // a message without fields
//     static constexpr auto wire_schema() { return wire::schema("Ping"); }  // prints "Ping {}"
//   };
//   struct Pong : wire::Message<Pong> {        // prints its bare name, "Pong"
//     static constexpr auto wire_schema() { return wire::schema("Pong", wire::bare_name); }
//   };
//
//   struct Letter : wire::Message<Letter> {
//     std::uint64_t id = 0;                      // also uint32_t, int32_t, int64_t, bool, float, double
//     Mood mood{};                               // enum
//     std::optional<Note> cover;                 // member message: present or absent
//     std::vector<Note> notes;                   // repeated message (also vector<std::string>, vector<Bytes>)
//     std::vector<std::uint32_t> pages;          // repeated scalar: packed unless wire::unpacked
//     std::string password;                      // string; Bytes for a bytes field
//     std::variant<std::monostate, Note, Ping> body;  // oneof of messages; monostate = absent
//     static constexpr auto wire_schema() {
//       return wire::schema("Letter",
//           wire::field(1, "id", &Letter::id),
//           wire::field(2, "mood", &Letter::mood),
//           wire::field(3, "cover", &Letter::cover),
//           wire::field(4, "notes", &Letter::notes),
//           wire::field(5, "pages", &Letter::pages),
//           wire::field(6, "password", &Letter::password, wire::redacted),
//           wire::oneof("body", &Letter::body, {{10, "Note"}, {11, "Ping"}}));  // tags of the alternatives
//     }
//   };
//
//   Bytes bytes = letter.encode_to_vec();              // or encode(out), encode_length_delimited_to_vec()
//   Result<Letter> back = Letter::decode(bytes);       // or decode_length_delimited(frame)
//   std::size_t n = letter.encoded_len();
//   std::string log_line = letter.debug_text();
//
// A oneof's tags must lie above every field listed before it and below every
// field listed after it. To compile a message's codec once, put
// `extern template class nivor::wire::Message<Letter>;` in its header and
// `template class nivor::wire::Message<Letter>;` in one source file.
//
// Flags: wire::redacted (debug text shows "<redacted>"), wire::zigzag
// (sint32/sint64), wire::fixed (fixed32/fixed64/sfixed32/sfixed64),
// wire::unpacked (repeated scalar as one key per element).
//
// Codec rules: fields in tag order; zero numbers, false, empty strings and
// lists not written; a float or double is written unless it equals 0 (so -0
// is not, NaN is); enums sign-extended to 64 bits; a present member message
// or oneof body is always written. Decoding skips and drops unknown tags,
// fails on a known tag with the wrong wire type, takes the last occurrence of
// a scalar or string, appends repeated elements, merges a member message or
// a body of the same kind that arrives again, and limits nesting to
// kMaxDepth. operator== compares field by field (floats by bit pattern, so a
// decoded NaN equals itself). Every operation is a pure function of its
// input and safe on any thread.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "nivor/base/bytes.h"
#include "nivor/base/result.h"
#include "nivor/wire/error.h"
#include "nivor/wire/varint.h"

namespace nivor::wire {

// ---- Declaring a schema -----------------------------------------------------

inline constexpr unsigned redacted = 1u << 0;
inline constexpr unsigned zigzag = 1u << 1;
inline constexpr unsigned fixed = 1u << 2;
inline constexpr unsigned unpacked = 1u << 3;

template <class C, class V>
struct FieldDef {
  using Class = C;
  using Value = V;
  std::uint32_t tag;
  std::string_view name;
  V C::*member;
  unsigned flags;
};

// One alternative of a oneof: its tag and the name printed in debug text.
struct OneofKind {
  std::uint32_t tag;
  std::string_view name;
};

template <class C, class V, std::size_t N>
struct OneofDef {
  using Class = C;
  using Value = V;
  std::string_view name;
  V C::*member;
  std::array<OneofKind, N> kinds;
  std::uint32_t min_tag;
  std::uint32_t max_tag;
};

template <class... Fs>
struct Schema {
  std::string_view name;
  std::tuple<Fs...> fields;
  bool bare_name = false;  // without fields, the debug text is the name alone
};

// For a message without fields whose debug text is its bare name rather
// than "Name {}".
struct BareName {};
inline constexpr BareName bare_name{};

template <class C, class V>
constexpr FieldDef<C, V> field(std::uint32_t tag, std::string_view name, V C::*member,
                               unsigned flags = 0) {
  return {tag, name, member, flags};
}

template <class C, class... Alts>
constexpr auto oneof(std::string_view name, std::variant<std::monostate, Alts...> C::*member,
                     const OneofKind (&kinds)[sizeof...(Alts)]) {
  OneofDef<C, std::variant<std::monostate, Alts...>, sizeof...(Alts)> def{name, member, {}, 0, 0};
  def.min_tag = kinds[0].tag;
  def.max_tag = kinds[0].tag;
  for (std::size_t i = 0; i < sizeof...(Alts); ++i) {
    def.kinds[i] = kinds[i];
    def.min_tag = kinds[i].tag < def.min_tag ? kinds[i].tag : def.min_tag;
    def.max_tag = kinds[i].tag > def.max_tag ? kinds[i].tag : def.max_tag;
  }
  return def;
}

template <class... Fs>
constexpr Schema<Fs...> schema(std::string_view name, Fs... fields) {
  return {name, {fields...}};
}

constexpr Schema<> schema(std::string_view name, BareName) { return {name, {}, true}; }

// Name of an enum value from a table indexed by value; empty when the value
// is outside it (the debug text then prints the number).
template <class E, std::size_t N>
constexpr std::string_view enum_name(E value, const std::string_view (&names)[N]) {
  const auto v = static_cast<std::int64_t>(value);
  return v >= 0 && v < static_cast<std::int64_t>(N) ? names[v] : std::string_view{};
}

template <class T>
concept WireMessage = requires { T::wire_schema(); };

template <class T>
class Message;

namespace detail {

template <class T>
inline constexpr auto schema_v = T::wire_schema();

// ---- Debug text helpers (debug_text.cpp) -----------------------------------

void append_uint(std::string& out, std::uint64_t v);
void append_int(std::string& out, std::int64_t v);
void append_float(std::string& out, float v);
void append_double(std::string& out, double v);
void append_quoted(std::string& out, std::string_view text);
void append_byte_list(std::string& out, const std::uint8_t* data, std::size_t size);
inline constexpr std::string_view kRedacted = "<redacted>";

// ---- Classification of member types -----------------------------------------

template <class V>
struct IsOptional : std::false_type {};
template <class M>
struct IsOptional<std::optional<M>> : std::true_type {
  using Inner = M;
};
template <class V>
struct IsVector : std::false_type {};
template <class X>
struct IsVector<std::vector<X>> : std::true_type {
  using Inner = X;
};
template <class F>
struct IsOneof : std::false_type {};
template <class C, class V, std::size_t N>
struct IsOneof<OneofDef<C, V, N>> : std::true_type {};

template <class V>
inline constexpr bool is_scalar_v =
    std::is_same_v<V, std::uint32_t> || std::is_same_v<V, std::uint64_t> ||
    std::is_same_v<V, std::int32_t> || std::is_same_v<V, std::int64_t> ||
    std::is_same_v<V, bool> || std::is_same_v<V, float> || std::is_same_v<V, double> ||
    std::is_enum_v<V>;

template <class V>
inline constexpr bool is_text_v = std::is_same_v<V, std::string> || std::is_same_v<V, Bytes>;

using Status = DecodeError;
inline constexpr Status kOk = static_cast<Status>(0);
// Internal: the tag belongs to no field of the message.
inline constexpr Status kUnknown = static_cast<Status>(255);

constexpr std::uint32_t make_key(std::uint32_t tag, WireType wt) {
  return (tag << 3) | static_cast<std::uint32_t>(wt);
}

template <std::uint32_t Key>
inline std::uint8_t* put_key(std::uint8_t* p) {
  if constexpr (Key < 0x80) {
    *p++ = static_cast<std::uint8_t>(Key);
    return p;
  } else if constexpr (Key < 0x4000) {
    p[0] = static_cast<std::uint8_t>(Key | 0x80);
    p[1] = static_cast<std::uint8_t>(Key >> 7);
    return p + 2;
  } else {
    return put_varint(p, Key);
  }
}

// ---- Reading ------------------------------------------------------------------

struct Reader {
  const std::uint8_t* p;
  const std::uint8_t* end;
};

[[gnu::noinline]] inline Status read_varint_slow(Reader& r, std::uint64_t& out) {
  const std::uint8_t* p = r.p;
  const auto avail = static_cast<std::size_t>(r.end - p);
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < kMaxVarintBytes; ++i) {
    if (i == avail) return Status::buffer_underflow;
    const std::uint8_t b = p[i];
    if (i == kMaxVarintBytes - 1 && b > 1) return Status::invalid_varint;
    v |= static_cast<std::uint64_t>(b & 0x7f) << (7 * i);
    if (b < 0x80) {
      out = v;
      r.p = p + i + 1;
      return kOk;
    }
  }
  return Status::invalid_varint;
}

inline Status read_varint(Reader& r, std::uint64_t& out) {
  if (r.p < r.end && *r.p < 0x80) [[likely]] {
    out = *r.p++;
    return kOk;
  }
  if (r.end - r.p >= 2 && r.p[1] < 0x80) {
    out = (r.p[0] & 0x7fu) | (static_cast<std::uint64_t>(r.p[1]) << 7);
    r.p += 2;
    return kOk;
  }
  return read_varint_slow(r, out);
}

// Reads the length of a length-delimited value and checks that it fits.
inline Status read_length(Reader& r, std::size_t& len) {
  std::uint64_t v;
  if (Status st = read_varint(r, v); st != kOk) return st;
  if (v > static_cast<std::uint64_t>(r.end - r.p)) return Status::buffer_underflow;
  len = static_cast<std::size_t>(v);
  return kOk;
}

inline Status read_key(Reader& r, std::uint32_t& tag, std::uint32_t& wt) {
  std::uint64_t key;
  if (Status st = read_varint(r, key); st != kOk) return st;
  if (key > 0xFFFFFFFFu) return Status::invalid_key;
  wt = static_cast<std::uint32_t>(key & 7);
  tag = static_cast<std::uint32_t>(key >> 3);
  if (wt > 5) return Status::invalid_wire_type;
  if (tag == 0) return Status::invalid_tag;
  return kOk;
}

Status skip_field(Reader& r, std::uint32_t tag, std::uint32_t wt, std::uint32_t depth);

inline Status skip_group(Reader& r, std::uint32_t tag, std::uint32_t depth) {
  if (depth == 0) return Status::recursion_limit;
  for (;;) {
    if (r.p >= r.end) return Status::buffer_underflow;
    std::uint32_t t, wt;
    if (Status st = read_key(r, t, wt); st != kOk) return st;
    if (wt == static_cast<std::uint32_t>(WireType::end_group)) {
      return t == tag ? kOk : Status::unexpected_end_group;
    }
    if (Status st = skip_field(r, t, wt, depth - 1); st != kOk) return st;
  }
}

inline Status skip_field(Reader& r, std::uint32_t tag, std::uint32_t wt, std::uint32_t depth) {
  switch (static_cast<WireType>(wt)) {
    case WireType::varint: {
      std::uint64_t v;
      return read_varint(r, v);
    }
    case WireType::fixed64:
      if (r.end - r.p < 8) return Status::buffer_underflow;
      r.p += 8;
      return kOk;
    case WireType::length_delimited: {
      std::size_t len;
      if (Status st = read_length(r, len); st != kOk) return st;
      r.p += len;
      return kOk;
    }
    case WireType::start_group:
      return skip_group(r, tag, depth);
    case WireType::end_group:
      return Status::unexpected_end_group;
    case WireType::fixed32:
      if (r.end - r.p < 4) return Status::buffer_underflow;
      r.p += 4;
      return kOk;
  }
  return Status::invalid_wire_type;
}

// ---- Scalars ------------------------------------------------------------------

template <class V, unsigned Flags>
struct Scalar {
  static constexpr bool is_fixed = (Flags & fixed) != 0;
  static constexpr bool is_zigzag = (Flags & zigzag) != 0;
  static constexpr bool is_float = std::is_same_v<V, float> || std::is_same_v<V, double>;
  static constexpr bool is_32 = sizeof(V) == 4;

  static constexpr WireType wire_type =
      (is_float || is_fixed) ? (sizeof(V) == 4 ? WireType::fixed32 : WireType::fixed64)
                             : WireType::varint;
  static constexpr std::size_t fixed_size = wire_type == WireType::fixed32   ? 4
                                            : wire_type == WireType::fixed64 ? 8
                                                                             : 0;

  static constexpr bool int32_enum() {
    if constexpr (std::is_enum_v<V>) {
      return std::is_same_v<std::underlying_type_t<V>, std::int32_t>;
    } else {
      return true;
    }
  }
  static_assert(int32_enum(), "wire enums are open int32 enums");
  static_assert(!(is_fixed && (is_float || std::is_same_v<V, bool> || std::is_enum_v<V>)));
  static_assert(!(is_zigzag && (is_float || is_fixed || std::is_same_v<V, bool> ||
                                std::is_enum_v<V> || std::is_unsigned_v<V>)));

  static bool is_default(V v) {
    if constexpr (is_float) {
      return v == V{0};
    } else {
      return v == V{};
    }
  }

  // The 64-bit varint payload of a varint-typed value.
  static std::uint64_t to_varint(V v) {
    if constexpr (std::is_same_v<V, bool>) {
      return v ? 1 : 0;
    } else if constexpr (std::is_enum_v<V>) {
      return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(v)));
    } else if constexpr (is_zigzag) {
      using U = std::make_unsigned_t<V>;
      return static_cast<std::uint64_t>((static_cast<U>(v) << 1) ^ static_cast<U>(v >> (sizeof(V) * 8 - 1)));
    } else if constexpr (std::is_signed_v<V>) {
      return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
    } else {
      return static_cast<std::uint64_t>(v);
    }
  }

  static V from_varint(std::uint64_t raw) {
    if constexpr (std::is_same_v<V, bool>) {
      return raw != 0;
    } else if constexpr (std::is_enum_v<V>) {
      return static_cast<V>(static_cast<std::int32_t>(static_cast<std::uint32_t>(raw)));
    } else if constexpr (is_zigzag) {
      using U = std::make_unsigned_t<V>;
      const U u = static_cast<U>(raw);
      return static_cast<V>((u >> 1) ^ (~(u & 1) + 1));
    } else {
      return static_cast<V>(static_cast<std::make_unsigned_t<V>>(raw));
    }
  }

  static std::size_t value_size(V v) {
    if constexpr (fixed_size != 0) {
      return fixed_size;
    } else if constexpr (std::is_same_v<V, bool>) {
      return 1;
    } else {
      return varint_size(to_varint(v));
    }
  }

  static std::uint8_t* write(std::uint8_t* p, V v) {
    if constexpr (fixed_size != 0) {
      using U = std::conditional_t<fixed_size == 4, std::uint32_t, std::uint64_t>;
      U u;
      std::memcpy(&u, &v, sizeof(U));
      for (std::size_t i = 0; i < fixed_size; ++i) p[i] = static_cast<std::uint8_t>(u >> (8 * i));
      return p + fixed_size;
    } else if constexpr (std::is_same_v<V, bool>) {
      *p = v ? 1 : 0;
      return p + 1;
    } else {
      return put_varint(p, to_varint(v));
    }
  }

  // Reads one value in this scalar's own wire type.
  static Status read(Reader& r, V& out) {
    if constexpr (fixed_size != 0) {
      if (static_cast<std::size_t>(r.end - r.p) < fixed_size) return Status::buffer_underflow;
      using U = std::conditional_t<fixed_size == 4, std::uint32_t, std::uint64_t>;
      U u = 0;
      for (std::size_t i = 0; i < fixed_size; ++i) u |= static_cast<U>(r.p[i]) << (8 * i);
      std::memcpy(&out, &u, sizeof(U));
      r.p += fixed_size;
      return kOk;
    } else {
      std::uint64_t raw;
      if (Status st = read_varint(r, raw); st != kOk) return st;
      out = from_varint(raw);
      return kOk;
    }
  }

  static void debug(std::string& out, V v) {
    if constexpr (std::is_same_v<V, bool>) {
      out += v ? "true" : "false";
    } else if constexpr (std::is_same_v<V, float>) {
      append_float(out, v);
    } else if constexpr (std::is_same_v<V, double>) {
      append_double(out, v);
    } else if constexpr (std::is_enum_v<V>) {
      std::string_view name;
      if constexpr (requires { wire_enum_name(v); }) name = wire_enum_name(v);
      if (name.empty()) {
        append_int(out, static_cast<std::int32_t>(v));
      } else {
        out += name;
      }
    } else if constexpr (std::is_signed_v<V>) {
      append_int(out, v);
    } else {
      append_uint(out, v);
    }
  }

  static bool equal(V a, V b) {
    if constexpr (is_float) {
      return std::memcmp(&a, &b, sizeof(V)) == 0;  // NaN payloads compare as bits
    } else {
      return a == b;
    }
  }
};

// ---- Strings and bytes -----------------------------------------------------

template <class V>
struct Text {
  static constexpr bool is_string = std::is_same_v<V, std::string>;

  static Status read(Reader& r, V& out) {
    std::size_t len;
    if (Status st = read_length(r, len); st != kOk) return st;
    if constexpr (is_string) {
      if (!is_utf8(r.p, len)) return Status::invalid_utf8;
      out.assign(reinterpret_cast<const char*>(r.p), len);
    } else {
      out.assign(r.p, r.p + len);
    }
    r.p += len;
    return kOk;
  }

  static std::uint8_t* write(std::uint8_t* p, const V& v) {
    p = put_varint(p, v.size());
    if (!v.empty()) std::memcpy(p, v.data(), v.size());
    return p + v.size();
  }

  static void debug(std::string& out, const V& v) {
    if constexpr (is_string) {
      append_quoted(out, v);
    } else {
      append_byte_list(out, v.data(), v.size());
    }
  }
};

// ---- Size cache ---------------------------------------------------------------

// Sizes of nested messages and packed runs, recorded in pre-order while the
// length is computed and consumed in the same order while writing, so every
// length is computed once per encode.
class SizeCache {
 public:
  std::size_t reserve() {
    if (count_ < kInline) return count_++;
    heap_.push_back(0);
    return count_++;
  }
  void set(std::size_t index, std::size_t size) {
    if (index < kInline) {
      inline_[index] = size;
    } else {
      heap_[index - kInline] = size;
    }
  }
  std::size_t get(std::size_t index) const {
    return index < kInline ? inline_[index] : heap_[index - kInline];
  }

 private:
  static constexpr std::size_t kInline = 32;
  std::size_t inline_[kInline];
  std::size_t count_ = 0;
  std::vector<std::size_t> heap_;
};

// Stands in for SizeCache when only the length is wanted.
struct NoCache {
  static std::size_t reserve() { return 0; }
  static void set(std::size_t, std::size_t) {}
};

struct SizeCursor {
  const SizeCache& cache;
  std::size_t next = 0;
  std::size_t take() { return cache.get(next++); }
};

// ---- The codec ------------------------------------------------------------------

template <class T>
struct Codec;

template <class T>
struct Codec {
  static constexpr const auto& S = schema_v<T>;
  static constexpr std::size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(S.fields)>>;

  template <std::size_t I>
  static constexpr const auto& def() {
    return std::get<I>(S.fields);
  }
  template <std::size_t I>
  using Def = std::remove_cvref_t<decltype(std::get<I>(S.fields))>;

  static constexpr bool check_schema() {
    std::uint32_t last = 0;
    bool ok = true;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            constexpr const auto& f = def<I>();
            if constexpr (IsOneof<Def<I>>::value) {
              ok = ok && f.min_tag > last && f.max_tag <= kMaxTag;
              for (std::size_t a = 0; a < f.kinds.size(); ++a) {
                for (std::size_t b = a + 1; b < f.kinds.size(); ++b) ok = ok && f.kinds[a].tag != f.kinds[b].tag;
              }
              last = f.max_tag;
            } else {
              ok = ok && f.tag > last && f.tag <= kMaxTag;
              last = f.tag;
            }
          }(),
          ...);
    }(std::make_index_sequence<N>{});
    return ok;
  }

  // -- length --

  template <class Cache>
  static std::size_t size(const T& m, Cache& cache) {
    static_assert(check_schema(), "fields must be listed in ascending tag order, tags 1 to 2^29-1");
    std::size_t total = 0;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((total += field_size<I>(m, cache)), ...);
    }(std::make_index_sequence<N>{});
    return total;
  }

  template <class M, class Cache>
  static std::size_t nested_size(const M& sub, Cache& cache) {
    const std::size_t slot = cache.reserve();
    const std::size_t s = Codec<M>::size(sub, cache);
    cache.set(slot, s);
    return s;
  }

  template <class V, unsigned Flags, class Cache>
  static std::size_t packed_payload(const std::vector<V>& list, Cache& cache) {
    using Sc = Scalar<V, Flags>;
    std::size_t payload;
    if constexpr (Sc::fixed_size != 0) {
      payload = list.size() * Sc::fixed_size;
    } else {
      payload = 0;
      for (const V& v : list) payload += Sc::value_size(v);
    }
    cache.set(cache.reserve(), payload);
    return payload;
  }

  template <std::size_t I, class Cache>
  static std::size_t field_size(const T& m, Cache& cache) {
    constexpr const auto& f = def<I>();
    using F = Def<I>;
    if constexpr (IsOneof<F>::value) {
      const auto& v = m.*(f.member);
      std::size_t total = 0;
      if (v.index() == 0) return 0;
      [&]<std::size_t... J>(std::index_sequence<J...>) {
        (
            [&] {
              if (v.index() == J + 1) {
                constexpr std::uint32_t key = make_key(f.kinds[J].tag, WireType::length_delimited);
                const std::size_t s = nested_size(std::get<J + 1>(v), cache);
                total = varint_size(key) + varint_size(s) + s;
              }
            }(),
            ...);
      }(std::make_index_sequence<f.kinds.size()>{});
      return total;
    } else {
      using V = typename F::Value;
      const V& v = m.*(f.member);
      if constexpr (is_scalar_v<V>) {
        using Sc = Scalar<V, f.flags>;
        constexpr std::size_t klen = varint_size(make_key(f.tag, Sc::wire_type));
        return Sc::is_default(v) ? 0 : klen + Sc::value_size(v);
      } else if constexpr (is_text_v<V>) {
        constexpr std::size_t klen = varint_size(make_key(f.tag, WireType::length_delimited));
        return v.empty() ? 0 : klen + varint_size(v.size()) + v.size();
      } else if constexpr (IsOptional<V>::value) {
        constexpr std::size_t klen = varint_size(make_key(f.tag, WireType::length_delimited));
        if (!v) return 0;
        const std::size_t s = nested_size(*v, cache);
        return klen + varint_size(s) + s;
      } else {
        static_assert(IsVector<V>::value, "unsupported field type");
        using X = typename IsVector<V>::Inner;
        if (v.empty()) return 0;
        if constexpr (is_scalar_v<X>) {
          using Sc = Scalar<X, f.flags>;
          if constexpr ((f.flags & unpacked) != 0) {
            constexpr std::size_t klen = varint_size(make_key(f.tag, Sc::wire_type));
            std::size_t total = v.size() * klen;
            for (const X& x : v) total += Sc::value_size(x);
            return total;
          } else {
            constexpr std::size_t klen = varint_size(make_key(f.tag, WireType::length_delimited));
            const std::size_t payload = packed_payload<X, f.flags>(v, cache);
            return klen + varint_size(payload) + payload;
          }
        } else if constexpr (is_text_v<X>) {
          constexpr std::size_t klen = varint_size(make_key(f.tag, WireType::length_delimited));
          std::size_t total = v.size() * klen;
          for (const X& x : v) total += varint_size(x.size()) + x.size();
          return total;
        } else {
          static_assert(WireMessage<X>, "unsupported repeated field type");
          constexpr std::size_t klen = varint_size(make_key(f.tag, WireType::length_delimited));
          std::size_t total = v.size() * klen;
          for (const X& x : v) {
            const std::size_t s = nested_size(x, cache);
            total += varint_size(s) + s;
          }
          return total;
        }
      }
    }
  }

  // -- writing --

  static std::uint8_t* write(const T& m, std::uint8_t* p, SizeCursor& cursor) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((p = write_field<I>(m, p, cursor)), ...);
    }(std::make_index_sequence<N>{});
    return p;
  }

  template <class M>
  static std::uint8_t* write_nested(const M& sub, std::uint8_t* p, SizeCursor& cursor) {
    const std::size_t s = cursor.take();
    p = put_varint(p, s);
    return Codec<M>::write(sub, p, cursor);
  }

  template <std::size_t I>
  static std::uint8_t* write_field(const T& m, std::uint8_t* p, SizeCursor& cursor) {
    constexpr const auto& f = def<I>();
    using F = Def<I>;
    if constexpr (IsOneof<F>::value) {
      const auto& v = m.*(f.member);
      if (v.index() == 0) return p;
      [&]<std::size_t... J>(std::index_sequence<J...>) {
        (
            [&] {
              if (v.index() == J + 1) {
                constexpr std::uint32_t key = make_key(f.kinds[J].tag, WireType::length_delimited);
                p = put_key<key>(p);
                p = write_nested(std::get<J + 1>(v), p, cursor);
              }
            }(),
            ...);
      }(std::make_index_sequence<f.kinds.size()>{});
      return p;
    } else {
      using V = typename F::Value;
      const V& v = m.*(f.member);
      if constexpr (is_scalar_v<V>) {
        using Sc = Scalar<V, f.flags>;
        if (Sc::is_default(v)) return p;
        p = put_key<make_key(f.tag, Sc::wire_type)>(p);
        return Sc::write(p, v);
      } else if constexpr (is_text_v<V>) {
        if (v.empty()) return p;
        p = put_key<make_key(f.tag, WireType::length_delimited)>(p);
        return Text<V>::write(p, v);
      } else if constexpr (IsOptional<V>::value) {
        if (!v) return p;
        p = put_key<make_key(f.tag, WireType::length_delimited)>(p);
        return write_nested(*v, p, cursor);
      } else {
        using X = typename IsVector<V>::Inner;
        if (v.empty()) return p;
        if constexpr (is_scalar_v<X>) {
          using Sc = Scalar<X, f.flags>;
          if constexpr ((f.flags & unpacked) != 0) {
            for (const X& x : v) {
              p = put_key<make_key(f.tag, Sc::wire_type)>(p);
              p = Sc::write(p, x);
            }
          } else {
            p = put_key<make_key(f.tag, WireType::length_delimited)>(p);
            p = put_varint(p, cursor.take());
            for (const X& x : v) p = Sc::write(p, x);
          }
        } else if constexpr (is_text_v<X>) {
          for (const X& x : v) {
            p = put_key<make_key(f.tag, WireType::length_delimited)>(p);
            p = Text<X>::write(p, x);
          }
        } else {
          for (const X& x : v) {
            p = put_key<make_key(f.tag, WireType::length_delimited)>(p);
            p = write_nested(x, p, cursor);
          }
        }
        return p;
      }
    }
  }

  // -- reading --

  static Status merge(T& m, Reader& r, std::uint32_t depth) {
    while (r.p < r.end) {
      std::uint32_t tag, wt;
      if (Status st = read_key(r, tag, wt); st != kOk) return st;
      Status st = dispatch(m, tag, wt, r, depth);
      if (st == kUnknown) st = skip_field(r, tag, wt, depth);
      if (st != kOk) return st;
    }
    return kOk;
  }

  static Status dispatch(T& m, std::uint32_t tag, std::uint32_t wt, Reader& r, std::uint32_t depth) {
    Status st = kUnknown;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((matches<I>(tag) ? (st = read_field<I>(m, tag, wt, r, depth), true) : false) || ...);
    }(std::make_index_sequence<N>{});
    return st;
  }

  template <std::size_t I>
  static bool matches(std::uint32_t tag) {
    constexpr const auto& f = def<I>();
    if constexpr (IsOneof<Def<I>>::value) {
      return tag >= f.min_tag && tag <= f.max_tag;
    } else {
      return tag == f.tag;
    }
  }

  template <class M>
  static Status read_nested(M& sub, std::uint32_t wt, Reader& r, std::uint32_t depth) {
    if (wt != static_cast<std::uint32_t>(WireType::length_delimited)) return Status::wrong_wire_type;
    std::size_t len;
    if (Status st = read_length(r, len); st != kOk) return st;
    if (depth == 0) return Status::recursion_limit;
    const std::uint8_t* outer_end = r.end;
    r.end = r.p + len;
    if (Status st = Codec<M>::merge(sub, r, depth - 1); st != kOk) return st;
    r.end = outer_end;
    return kOk;
  }

  template <std::size_t I>
  static Status read_field(T& m, std::uint32_t tag, std::uint32_t wt, Reader& r, std::uint32_t depth) {
    constexpr const auto& f = def<I>();
    using F = Def<I>;
    constexpr auto ld = static_cast<std::uint32_t>(WireType::length_delimited);
    if constexpr (IsOneof<F>::value) {
      auto& v = m.*(f.member);
      Status st = kUnknown;
      [&]<std::size_t... J>(std::index_sequence<J...>) {
        (void)((tag == f.kinds[J].tag
                    ? (st = [&] {
                         if (wt != ld) return Status::wrong_wire_type;
                         if (v.index() != J + 1) v.template emplace<J + 1>();
                         return read_nested(std::get<J + 1>(v), wt, r, depth);
                       }(),
                       true)
                    : false) ||
               ...);
      }(std::make_index_sequence<f.kinds.size()>{});
      return st;
    } else {
      using V = typename F::Value;
      V& v = m.*(f.member);
      if constexpr (is_scalar_v<V>) {
        using Sc = Scalar<V, f.flags>;
        if (wt != static_cast<std::uint32_t>(Sc::wire_type)) return Status::wrong_wire_type;
        return Sc::read(r, v);
      } else if constexpr (is_text_v<V>) {
        if (wt != ld) return Status::wrong_wire_type;
        return Text<V>::read(r, v);
      } else if constexpr (IsOptional<V>::value) {
        if (wt != ld) return Status::wrong_wire_type;
        if (!v) v.emplace();
        return read_nested(*v, wt, r, depth);
      } else {
        using X = typename IsVector<V>::Inner;
        if constexpr (is_scalar_v<X>) {
          using Sc = Scalar<X, f.flags>;
          if (wt == static_cast<std::uint32_t>(Sc::wire_type)) {
            X x;
            if (Status st = Sc::read(r, x); st != kOk) return st;
            v.push_back(x);
            return kOk;
          }
          if (wt != ld) return Status::wrong_wire_type;
          return read_packed<X, f.flags>(v, r);
        } else if constexpr (is_text_v<X>) {
          if (wt != ld) return Status::wrong_wire_type;
          return Text<X>::read(r, v.emplace_back());
        } else {
          if (wt != ld) return Status::wrong_wire_type;
          return read_nested(v.emplace_back(), wt, r, depth);
        }
      }
    }
  }

  template <class X, unsigned Flags>
  static Status read_packed(std::vector<X>& v, Reader& r) {
    using Sc = Scalar<X, Flags>;
    std::size_t len;
    if (Status st = read_length(r, len); st != kOk) return st;
    Reader sub{r.p, r.p + len};
    std::size_t count;
    if constexpr (Sc::fixed_size != 0) {
      if (len % Sc::fixed_size != 0) return Status::buffer_underflow;
      count = len / Sc::fixed_size;
    } else {
      // Every varint ends in exactly one byte below 0x80; the count bounds the
      // allocation by the input's own size.
      count = 0;
      for (const std::uint8_t* q = sub.p; q < sub.end; ++q) count += *q < 0x80;
    }
    // At least doubling, so that many short runs of one field append in
    // linear time; the room stays within twice the elements the input holds.
    const std::size_t needed = v.size() + count;
    if (needed > v.capacity()) v.reserve(std::max(needed, 2 * v.capacity()));
    while (sub.p < sub.end) {
      X x;
      if (Status st = Sc::read(sub, x); st != kOk) return st;
      v.push_back(x);
    }
    r.p = sub.end;
    return kOk;
  }

  // -- equality --

  static bool equal(const T& a, const T& b) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (field_equal<I>(a, b) && ...);
    }(std::make_index_sequence<N>{});
  }

  template <class V, unsigned Flags>
  static bool value_equal(const V& a, const V& b) {
    if constexpr (is_scalar_v<V>) {
      return Scalar<V, Flags>::equal(a, b);
    } else if constexpr (IsVector<V>::value && !std::is_same_v<V, Bytes>) {
      using X = typename IsVector<V>::Inner;
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!value_equal<X, Flags>(a[i], b[i])) return false;
      }
      return true;
    } else {
      return a == b;  // strings, bytes, optional and variant of messages
    }
  }

  template <std::size_t I>
  static bool field_equal(const T& a, const T& b) {
    constexpr const auto& f = def<I>();
    if constexpr (IsOneof<Def<I>>::value) {
      return a.*(f.member) == b.*(f.member);
    } else {
      return value_equal<typename Def<I>::Value, f.flags>(a.*(f.member), b.*(f.member));
    }
  }

  // -- debug text --

  static void debug(const T& m, std::string& out) {
    out += S.name;
    if constexpr (N == 0) {
      if constexpr (!S.bare_name) out += " {}";
    } else {
      out += " { ";
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((I == 0 ? void() : void(out += ", "), debug_field<I>(m, out)), ...);
      }(std::make_index_sequence<N>{});
      out += " }";
    }
  }

  template <class V, unsigned Flags>
  static void debug_value(std::string& out, const V& v) {
    if constexpr (is_scalar_v<V>) {
      Scalar<V, Flags>::debug(out, v);
    } else if constexpr (is_text_v<V>) {
      Text<V>::debug(out, v);
    } else if constexpr (IsOptional<V>::value) {
      if (v) {
        Codec<typename IsOptional<V>::Inner>::debug(*v, out);
      } else {
        out += "None";
      }
    } else if constexpr (WireMessage<V>) {
      Codec<V>::debug(v, out);
    } else {
      using X = typename IsVector<V>::Inner;
      out += '[';
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i != 0) out += ", ";
        debug_value<X, Flags>(out, v[i]);
      }
      out += ']';
    }
  }

  template <std::size_t I>
  static void debug_field(const T& m, std::string& out) {
    constexpr const auto& f = def<I>();
    out += f.name;
    out += ": ";
    if constexpr (IsOneof<Def<I>>::value) {
      const auto& v = m.*(f.member);
      if (v.index() == 0) {
        out += "None";
        return;
      }
      [&]<std::size_t... J>(std::index_sequence<J...>) {
        (
            [&] {
              if (v.index() == J + 1) {
                out += f.kinds[J].name;
                out += '(';
                Codec<std::variant_alternative_t<J + 1, typename Def<I>::Value>>::debug(std::get<J + 1>(v), out);
                out += ')';
              }
            }(),
            ...);
      }(std::make_index_sequence<f.kinds.size()>{});
    } else if constexpr ((f.flags & redacted) != 0) {
      out += kRedacted;
    } else {
      debug_value<typename Def<I>::Value, f.flags>(out, m.*(f.member));
    }
  }
};

inline Status frame_length(Reader& r, std::size_t& len) {
  if (Status st = read_length(r, len); st != kOk) return st;
  if (len != static_cast<std::size_t>(r.end - r.p)) return Status::frame_mismatch;
  return kOk;
}

}  // namespace detail

// ---- The operations of every message ----------------------------------------

template <class T>
class Message {
 public:
  // Appends the bare encoding to out. Never fails.
  void encode(Bytes& out) const {
    detail::SizeCache cache;
    const std::size_t n = detail::Codec<T>::size(self(), cache);
    const std::size_t at = out.size();
    out.resize(at + n);
    detail::SizeCursor cursor{cache};
    detail::Codec<T>::write(self(), out.data() + at, cursor);
  }

  // Exact number of bytes encode() appends.
  std::size_t encoded_len() const {
    detail::NoCache cache;
    return detail::Codec<T>::size(self(), cache);
  }

  // The bare encoding in a vector of exactly its size.
  Bytes encode_to_vec() const {
    detail::SizeCache cache;
    const std::size_t n = detail::Codec<T>::size(self(), cache);
    Bytes out(n);
    detail::SizeCursor cursor{cache};
    detail::Codec<T>::write(self(), out.data(), cursor);
    return out;
  }

  // Varint length prefix and encoding, in one vector of exactly the final size.
  Bytes encode_length_delimited_to_vec() const {
    detail::SizeCache cache;
    const std::size_t n = detail::Codec<T>::size(self(), cache);
    Bytes out(varint_size(n) + n);
    detail::SizeCursor cursor{cache};
    detail::Codec<T>::write(self(), put_varint(out.data(), n), cursor);
    return out;
  }

  // Decodes bytes that hold exactly one message. The result owns copies of
  // all texts and bytes; on failure no message is given.
  static Result<T> decode(ByteView bytes) {
    T msg;
    detail::Reader r{bytes.data(), bytes.data() + bytes.size()};
    if (detail::Status st = detail::Codec<T>::merge(msg, r, kMaxDepth); st != detail::kOk) {
      return fail(make_error_code(st));
    }
    return msg;
  }

  // Decodes one frame: the varint length, then exactly that many bytes of
  // encoding and nothing after them.
  static Result<T> decode_length_delimited(ByteView frame) {
    detail::Reader r{frame.data(), frame.data() + frame.size()};
    std::size_t len;
    if (detail::Status st = detail::frame_length(r, len); st != detail::kOk) {
      return fail(make_error_code(st));
    }
    return decode(ByteView(r.p, len));
  }

  // Resets every field to its default; a oneof is left absent.
  void clear() { self_mut() = T{}; }

  // Readable form for logs: Name { field: value, ... }; redacted fields show
  // "<redacted>"; a message without fields prints "Name {}", or "Name" when
  // its schema says wire::bare_name. Built only when called.
  std::string debug_text() const {
    std::string out;
    detail::Codec<T>::debug(self(), out);
    return out;
  }

  friend bool operator==(const T& a, const T& b) { return detail::Codec<T>::equal(a, b); }

 private:
  const T& self() const { return static_cast<const T&>(*this); }
  T& self_mut() { return static_cast<T&>(*this); }
};

}  // namespace nivor::wire
