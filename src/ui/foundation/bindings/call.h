#pragma once

// The call machinery behind every binding, driven by the function table:
// arguments are written into a buffer of the core's allocator in wire order,
// handed to one of the two dispatchers, and the reply is turned into a value,
// a thrown failure value or a PanicFailure. One encoder and one decoder serve
// all ids; per id only a thin template remains. For the bindings' own
// sources, not for their users.

#include <QCoroTask>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bindings/core_lib.h"
#include "bindings/reply_ports.h"
#include "nivor/bridge/entry/function_table.h"

namespace nivor::ui::bindings {

using ByteView = std::span<const std::uint8_t>;

// The arguments of one call, in a buffer from bridge_vec_u8_new (8 bytes
// first, regrown to the larger of twice the size and the size needed). Until
// hand_over() the buffer and the references added for handle arguments are
// the writer's: a call that fails before the dispatcher gives both back.
class ArgWriter {
 public:
  static constexpr std::int32_t kFirstSize = 8;

  explicit ArgWriter(const CoreLibWire& wire);
  ArgWriter(const ArgWriter&) = delete;
  ArgWriter& operator=(const ArgWriter&) = delete;
  ~ArgWriter();

  void append(const void* bytes, std::size_t n);
  void byte(std::uint8_t b) { append(&b, 1); }
  template <class T>
  void little_endian(T value) {
    std::uint8_t bytes[sizeof(T)];
    const auto bits = static_cast<std::make_unsigned_t<T>>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    append(bytes, sizeof(T));
  }
  void count(std::size_t n);
  // Adds the call's reference to the handle and writes its value.
  void handle(HandleKind kind, std::uint64_t value);

  struct Buffer {
    std::uint8_t* data;
    std::int32_t allocated;
    std::int32_t written;
  };
  // From here on the buffer and the added references are the core's.
  Buffer hand_over();

 private:
  const CoreLibWire& wire_;
  std::uint8_t* data_ = nullptr;
  std::int32_t allocated_ = 0;
  std::int32_t written_ = 0;
  std::vector<std::pair<HandleKind, std::uint64_t>> added_;
};

// ---- Writing values (the table's encoding)

inline void put(ArgWriter& w, bool value) { w.byte(value ? 1 : 0); }
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
void put(ArgWriter& w, T value) {
  w.little_endian(value);
}
inline void put(ArgWriter& w, float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  w.little_endian(bits);
}
inline void put(ArgWriter& w, const std::string& text) {
  w.count(text.size());
  w.append(text.data(), text.size());
}
inline void put(ArgWriter& w, const Bytes& bytes) {
  w.count(bytes.size());
  w.append(bytes.data(), bytes.size());
}
template <class E>
  requires std::is_enum_v<E>
void put(ArgWriter& w, E value) {
  w.little_endian(static_cast<std::int32_t>(value));
}
template <class T>
void put(ArgWriter& w, const std::vector<T>& items);
template <class T>
void put(ArgWriter& w, const std::optional<T>& value);
#define NIVOR_BRIDGE_RECORD_BEGIN(type) void put(ArgWriter& w, const type& value);
#include "nivor/bridge/entry/bridge_table.def"

template <class T>
void put(ArgWriter& w, const std::vector<T>& items) {
  w.count(items.size());
  for (const auto& item : items) put(w, item);
}
template <class T>
void put(ArgWriter& w, const std::optional<T>& value) {
  w.byte(value ? 1 : 0);
  if (value) put(w, *value);
}

// ---- Reading replies

// Results as the UI side holds them: handles as wrappers, u64 as quint64.
template <class R>
struct UiResultOf {
  using Type = R;
};
template <>
struct UiResultOf<std::uint64_t> {
  using Type = quint64;
};
template <class H>
struct UiResultOf<nivor::bridge::NewHandle<H>> {
  using Type = typename WrapperOf<H>::Type;
};
template <class T>
struct UiResultOf<std::optional<T>> {
  using Type = std::optional<typename UiResultOf<T>::Type>;
};
template <class R>
using UiResult = typename UiResultOf<R>::Type;

template <class H>
inline constexpr HandleKind kHandleKind = HandleKind::FileHandle;
#define NIVOR_BRIDGE_HANDLE(type) \
  template <>                     \
  inline constexpr HandleKind kHandleKind<nivor::bridge::type> = HandleKind::type;
#include "nivor/bridge/entry/bridge_table.def"

// Throws the failure value that follows a kind-1 reply.
using FailureThrower = void (*)(nivor::bridge::Reader&);

template <class E>
E read_enum(nivor::bridge::Reader& r) {
  const auto index = r.little_endian<std::int32_t>();
  if (index < 0 || index >= nivor::bridge::EnumInfo<E>::count) {
    throw RangeError("no value of " + std::string(nivor::bridge::EnumInfo<E>::name) + " has the index " +
                     std::to_string(index));
  }
  return static_cast<E>(index);
}

template <class F>
[[noreturn]] void throw_failure(nivor::bridge::Reader& r) {
  throw read_enum<F>(r);
}

template <class F>
constexpr FailureThrower failure_thrower() {
  if constexpr (std::is_same_v<F, nivor::bridge::NoFailure>) {
    return nullptr;
  } else {
    return &throw_failure<F>;
  }
}

// Reads the kind byte; returns at kind 0 and throws for every other kind.
void check_reply(nivor::bridge::Reader& r, ByteView raw, FailureThrower failure);
// A value of the interface's codec that does not decode.
[[noreturn]] void throw_undecodable(const nivor::bridge::Panic& error);

template <class T>
struct NewHandleOf {
  using Handle = void;
};
template <class H>
struct NewHandleOf<nivor::bridge::NewHandle<H>> {
  using Handle = H;
};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

std::shared_ptr<HandleRef> received_handle(const std::shared_ptr<CoreLibApi>& core, HandleKind kind,
                                           nivor::bridge::Reader& r);

template <class R>
UiResult<R> read_value(nivor::bridge::Reader& r, const std::shared_ptr<CoreLibApi>& core) {
  if constexpr (std::is_same_v<R, std::uint64_t>) {
    return r.little_endian<std::uint64_t>();
  } else if constexpr (std::is_enum_v<R>) {
    return read_enum<R>(r);
  } else if constexpr (!std::is_void_v<typename NewHandleOf<R>::Handle>) {
    using H = typename NewHandleOf<R>::Handle;
    return UiResult<R>(received_handle(core, kHandleKind<H>, r));
  } else if constexpr (IsOptional<R>::value) {
    if (*r.take(1) == 0) return std::nullopt;
    return read_value<typename R::value_type>(r, core);
  } else {
    return nivor::bridge::Codec<R>::decode(r);
  }
}

template <class R>
UiResult<R> decode_reply(ByteView raw, FailureThrower failure, const std::shared_ptr<CoreLibApi>& core) {
  nivor::bridge::Reader r(raw);
  try {
    check_reply(r, raw, failure);
    if constexpr (!std::is_void_v<R>) return read_value<R>(r, core);
  } catch (const nivor::bridge::Panic& error) {
    throw_undecodable(error);
  }
}

// ---- Dispatching

// A synchronous reply, handed back to the core when dropped.
class SyncReply {
 public:
  SyncReply(const CoreLibWire& wire, std::int32_t id, ArgWriter& arguments);
  SyncReply(const SyncReply&) = delete;
  SyncReply& operator=(const SyncReply&) = delete;
  ~SyncReply();
  ByteView view() const;

 private:
  decltype(&bridge_free_sync_reply) free_;
  bridge_sync_reply reply_{};
};

// Opens a reply port and hands the arguments to the primary dispatcher.
std::unique_ptr<ReplyPort> dispatch_async(const CoreLibWire& wire, std::int32_t id, ArgWriter& arguments);

// Results that hand over a handle reference.
template <class R>
inline constexpr bool kGivesHandle = !std::is_void_v<typename NewHandleOf<R>::Handle>;
template <class T>
inline constexpr bool kGivesHandle<std::optional<T>> = kGivesHandle<T>;

template <class R>
QCoro::Task<UiResult<R>> await_reply(std::unique_ptr<ReplyPort> port, std::shared_ptr<CoreLibApi> core,
                                     FailureThrower failure) {
  if constexpr (kGivesHandle<R>) {
    // A caller that has gone before the reply: the wrapper is made and
    // dropped at once, so the reference goes back to the core.
    port->on_abandon([core, failure](ByteView raw) {
      try {
        (void)decode_reply<R>(raw, failure, core);
      } catch (...) {
        // A failure or panic reply carries no reference.
      }
    });
  }
  std::shared_ptr<PostedBytes> reply = co_await port->reply();
  port.reset();
  co_return decode_reply<R>(reply->view(), failure, core);
}

template <class T>
struct HeldOf {
  using Handle = void;
};
template <class H>
struct HeldOf<nivor::bridge::Held<H>> {
  using Handle = H;
};

template <class W, class A>
void check_argument(const A& argument) {
  using H = typename HeldOf<W>::Handle;
  if constexpr (!std::is_void_v<H>) {
    static_assert(std::is_same_v<A, typename WrapperOf<H>::Type>, "a method takes its own wrapper first");
    (void)argument.live_value();
  } else {
    static_assert(std::is_convertible_v<const A&, W>, "an argument of the wrong type");
  }
}

template <class W, class A>
void put_argument(ArgWriter& w, const A& argument) {
  if constexpr (!std::is_void_v<typename HeldOf<W>::Handle>) {
    w.handle(argument.kind(), argument.live_value());
  } else {
    put(w, static_cast<const W&>(argument));
  }
}

template <class S, class... W, class... A>
auto call_with(CoreLibApi& api, nivor::bridge::TypeList<W...>*, const A&... arguments) {
  static_assert(sizeof...(W) == sizeof...(A), "the number of arguments differs from the table");
  using R = typename S::Result;
  constexpr FailureThrower failure = failure_thrower<typename S::Failure>();
  // A disposed wrapper fails before anything is allocated or counted.
  (check_argument<W>(arguments), ...);
  ArgWriter w(api.wire());
  (put_argument<W>(w, arguments), ...);
  if constexpr (S::mode == nivor::bridge::Mode::sync) {
    const SyncReply reply(api.wire(), S::id, w);
    return decode_reply<R>(reply.view(), failure, api.shared_from_this());
  } else {
    auto port = dispatch_async(api.wire(), S::id, w);
    return await_reply<R>(std::move(port), api.shared_from_this(), failure);
  }
}

template <int Id, class... A>
auto CoreLibApi::call(const A&... arguments) {
  using S = nivor::bridge::Signature<Id>;
  return call_with<S>(*this, static_cast<typename S::Args*>(nullptr), arguments...);
}

}  // namespace nivor::ui::bindings
