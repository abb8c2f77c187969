#pragma once

// The byte format of every value between the UI program and the core:
// little-endian numbers in their width, texts, byte strings and lists behind
// a signed 32-bit count, optional values behind a presence byte, enumerations
// as their 32-bit index, records as their fields in order. Nothing is tagged;
// both sides know the sequence of types from bridge_table.def.
//
// Header-only, so the UI program's bindings can use the same codecs for the
// mirror direction. Decoding failures throw Panic, which the entry turns into
// a panic reply.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace nivor::bridge {

// The same types as the core's own byte strings, without the core.
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using i32 = std::int32_t;
using u64 = std::uint64_t;
using f32 = float;
using Text = std::string;
template <class T>
using List = std::vector<T>;
template <class T>
using Optional = std::optional<T>;

// The failure of a call: its text goes to the UI program in a kind-3 reply.
class Panic : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace decode_text {
inline constexpr std::string_view kPastEnd = "the arguments end before their last value";
inline constexpr std::string_view kNegativeCount = "a count in the arguments is negative";
inline constexpr std::string_view kCountTooLarge = "a count in the arguments is larger than the bytes that follow";
inline constexpr std::string_view kInvalidUtf8 = "a text argument is not valid UTF-8";
inline constexpr std::string_view kLengthMismatch = "the arguments do not end at the written length";
}  // namespace decode_text

// Reads values from a byte range. Every read checks the bytes left first, so
// a count is compared with what remains before anything is allocated.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  explicit Reader(ByteView bytes) : Reader(bytes.data(), bytes.size()) {}

  std::size_t position() const { return position_; }
  std::size_t remaining() const { return size_ - position_; }

  const std::uint8_t* take(std::size_t n) {
    if (n > remaining()) throw Panic(std::string(decode_text::kPastEnd));
    const std::uint8_t* at = data_ + position_;
    position_ += n;
    return at;
  }

  template <class T>
  T little_endian() {
    static_assert(std::is_integral_v<T>);
    const std::uint8_t* at = take(sizeof(T));
    std::make_unsigned_t<T> value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      value |= static_cast<std::make_unsigned_t<T>>(static_cast<std::make_unsigned_t<T>>(at[i]) << (8 * i));
    }
    return static_cast<T>(value);
  }

  // A count of items, each at least `smallest_item` bytes long.
  std::size_t count(std::size_t smallest_item) {
    const std::int32_t n = little_endian<std::int32_t>();
    if (n < 0) throw Panic(std::string(decode_text::kNegativeCount));
    const auto items = static_cast<std::size_t>(n);
    if (smallest_item != 0 && items > remaining() / smallest_item) {
      throw Panic(std::string(decode_text::kCountTooLarge));
    }
    return items;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

// Appends values to a buffer of its own, allocated with malloc so that the
// finished bytes can be handed over and freed with free().
class Writer {
 public:
  Writer() = default;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() { std::free(data_); }

  void append(const void* bytes, std::size_t n) {
    reserve(size_ + n);
    if (n != 0) std::memcpy(data_ + size_, bytes, n);
    size_ += n;
  }
  void byte(std::uint8_t b) { append(&b, 1); }

  template <class T>
  void little_endian(T value) {
    static_assert(std::is_integral_v<T>);
    std::uint8_t bytes[sizeof(T)];
    const auto bits = static_cast<std::make_unsigned_t<T>>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    append(bytes, sizeof(T));
  }

  void count(std::size_t n) {
    if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      throw Panic("a value is too long for the bridge");
    }
    little_endian(static_cast<std::int32_t>(n));
  }

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  ByteView view() const { return {data_, size_}; }

  // Hands over the bytes, shrunk to their length (free() them); the writer
  // is empty afterwards. An empty writer gives a null pointer.
  std::pair<std::uint8_t*, std::size_t> release() {
    std::uint8_t* bytes = data_;
    const std::size_t n = size_;
    if (bytes != nullptr && capacity_ != n) {
      if (auto* shrunk = static_cast<std::uint8_t*>(std::realloc(bytes, n == 0 ? 1 : n))) bytes = shrunk;
    }
    data_ = nullptr;
    size_ = capacity_ = 0;
    return {bytes, n};
  }

 private:
  void reserve(std::size_t wanted) {
    if (wanted <= capacity_) return;
    std::size_t capacity = capacity_ < 32 ? 32 : capacity_ * 2;
    if (capacity < wanted) capacity = wanted;
    auto* grown = static_cast<std::uint8_t*>(std::realloc(data_, capacity));
    if (grown == nullptr) throw std::bad_alloc();
    data_ = grown;
    capacity_ = capacity;
  }

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};


// Codec<T>: encode(Writer&, const T&) and decode(Reader&) -> T. The table's
// records and enumerations get theirs from values.h; handles from handles.h.
template <class T, class = void>
struct Codec;

// The smallest number of bytes one encoded T takes (bounds list counts).
template <class T>
inline constexpr std::size_t kSmallestSize = 1;

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static void encode(Writer& w, T value) { w.little_endian(value); }
  static T decode(Reader& r) { return r.template little_endian<T>(); }
};

template <>
struct Codec<bool> {
  static void encode(Writer& w, bool value) { w.byte(value ? 1 : 0); }
  // Any byte but 0 is true.
  static bool decode(Reader& r) { return *r.take(1) != 0; }
};

template <>
struct Codec<float> {
  static void encode(Writer& w, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    w.little_endian(bits);
  }
  static float decode(Reader& r) {
    const auto bits = r.little_endian<std::uint32_t>();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
};

template <>
struct Codec<std::string> {
  static void encode(Writer& w, const std::string& text) {
    w.count(text.size());
    w.append(text.data(), text.size());
  }
  static std::string decode(Reader& r) {
    const std::size_t n = r.count(1);
    const auto* at = r.take(n);
    if (!is_strict_utf8(at, n)) throw Panic(std::string(decode_text::kInvalidUtf8));
    return std::string(reinterpret_cast<const char*>(at), n);
  }

 private:
  // No overlong forms, no surrogates, nothing above U+10FFFF.
  static bool is_strict_utf8(const std::uint8_t* s, std::size_t n) {
    for (std::size_t i = 0; i < n;) {
      const std::uint8_t lead = s[i];
      if (lead < 0x80) {
        ++i;
        continue;
      }
      const std::size_t len = lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
      if (len == 0 || n - i < len) return false;
      std::uint32_t cp = lead & (0x7F >> len);
      for (std::size_t k = 1; k < len; ++k) {
        if ((s[i + k] & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (s[i + k] & 0x3F);
      }
      const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
      if (cp < smallest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
      i += len;
    }
    return true;
  }
};
template <>
inline constexpr std::size_t kSmallestSize<std::string> = 4;

template <>
struct Codec<Bytes> {
  static void encode(Writer& w, const Bytes& bytes) {
    w.count(bytes.size());
    w.append(bytes.data(), bytes.size());
  }
  static Bytes decode(Reader& r) {
    const std::size_t n = r.count(1);
    const auto* at = r.take(n);
    return Bytes(at, at + n);
  }
};
template <>
inline constexpr std::size_t kSmallestSize<Bytes> = 4;

template <class T>
struct Codec<std::vector<T>, std::enable_if_t<!std::is_same_v<T, std::uint8_t>>> {
  static void encode(Writer& w, const std::vector<T>& items) {
    w.count(items.size());
    for (const auto& item : items) Codec<T>::encode(w, item);
  }
  static std::vector<T> decode(Reader& r) {
    const std::size_t n = r.count(kSmallestSize<T>);
    std::vector<T> items;
    items.reserve(n);
    for (std::size_t i = 0; i < n; ++i) items.push_back(Codec<T>::decode(r));
    return items;
  }
};
template <class T>
inline constexpr std::size_t kSmallestSize<std::vector<T>> = 4;

template <class T>
struct Codec<std::optional<T>> {
  static void encode(Writer& w, const std::optional<T>& value) {
    w.byte(value ? 1 : 0);
    if (value) Codec<T>::encode(w, *value);
  }
  // A presence byte other than 0 means present.
  static std::optional<T> decode(Reader& r) {
    if (*r.take(1) == 0) return std::nullopt;
    return Codec<T>::decode(r);
  }
};

// Enumerations of the table: EnumInfo<E> gives the type name and the number
// of values.
template <class E>
struct EnumInfo;

template <class E>
struct Codec<E, std::enable_if_t<std::is_enum_v<E>>> {
  static void encode(Writer& w, E value) { w.little_endian(static_cast<std::int32_t>(value)); }
  static E decode(Reader& r) {
    const auto index = r.little_endian<std::int32_t>();
    if (index < 0 || index >= EnumInfo<E>::count) {
      throw Panic("Invalid variant for " + std::string(EnumInfo<E>::name) + ": " + std::to_string(index));
    }
    return static_cast<E>(index);
  }
};
template <class E>
  requires std::is_enum_v<E>
inline constexpr std::size_t kSmallestSize<E> = 4;

template <class T>
void encode(Writer& w, const T& value) {
  Codec<T>::encode(w, value);
}
template <class T>
T decode(Reader& r) {
  return Codec<T>::decode(r);
}

}  // namespace nivor::bridge
