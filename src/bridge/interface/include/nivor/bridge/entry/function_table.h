#pragma once

// The function table as types: for every id of bridge_table.def its call
// name, mode, argument types (a method's handle first), result and failure;
// the canonical text of the table and its digest. Free of Asio, so the UI
// program's bindings can use it too; the operations' C++ signatures are in
// entry.h.

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>
#include <type_traits>

#include "nivor/bridge/entry/handles.h"
#include "nivor/bridge/entry/values.h"

namespace nivor::bridge {

enum class Mode { sync, pool, async };

// The failure column of an operation that answers only with kind 0.
struct NoFailure {};

template <class... T>
struct TypeList {};

template <class Head, class Tail>
struct Prepend;
template <class Head, class... T>
struct Prepend<Head, TypeList<T...>> {
  using type = TypeList<Head, T...>;
};

template <class Result, class Failure>
using OutcomeOf = std::conditional_t<std::is_same_v<Failure, NoFailure>, Result, std::expected<Result, Failure>>;

inline constexpr int kLowestId = 1;
inline constexpr int kHighestId = 127;

// Signature<id>: only the ids of the table are defined.
template <int Id>
struct Signature;

#define NIVOR_BRIDGE_UNPAREN(...) __VA_ARGS__
#define NIVOR_BRIDGE_SIGNATURE(id_, name_, mode_, arguments_, result_, failure_)                 \
  template <>                                                                                   \
  struct Signature<id_> {                                                                       \
    static constexpr int id = id_;                                                              \
    static constexpr std::string_view name = name_;                                             \
    static constexpr Mode mode = Mode::mode_;                                                   \
    using Args = arguments_;                                                                    \
    using Result = result_;                                                                     \
    using Failure = failure_;                                                                   \
    using Outcome = OutcomeOf<Result, Failure>;                                                 \
  };
#define NIVOR_BRIDGE_METHOD(id, handle, method, mode, arguments, result, failure)                      \
  NIVOR_BRIDGE_SIGNATURE(id, #handle "_" #method, mode,                                                 \
                         typename Prepend<Held<handle> NIVOR_BRIDGE_COMMA TypeList<NIVOR_BRIDGE_UNPAREN arguments>>::type, \
                         result, failure)
#define NIVOR_BRIDGE_COMMA ,
#define NIVOR_BRIDGE_FUNCTION(id, name, mode, arguments, result, failure) \
  NIVOR_BRIDGE_SIGNATURE(id, #name, mode, TypeList<NIVOR_BRIDGE_UNPAREN arguments>, result, failure)
#include "nivor/bridge/entry/bridge_table.def"
#undef NIVOR_BRIDGE_COMMA

// What the dispatchers need to know of each id without its types.
struct FunctionInfo {
  int id;
  std::string_view name;
  Mode mode;
};

inline constexpr FunctionInfo kFunctions[] = {
#define NIVOR_BRIDGE_METHOD(id, handle, method, mode, arguments, result, failure) \
  {id, #handle "_" #method, Mode::mode},
#define NIVOR_BRIDGE_FUNCTION(id, name, mode, arguments, result, failure) {id, #name, Mode::mode},
#include "nivor/bridge/entry/bridge_table.def"
};

// The table's canonical text: one line per handle, enumeration value,
// record field and function, spelled as the table spells it (the
// preprocessor's spelling, so white space inside a line is normalised).
inline constexpr std::string_view kCanonicalTable =
#define NIVOR_BRIDGE_HANDLE(type) "handle " #type "\n"
#define NIVOR_BRIDGE_ENUM_BEGIN(type) "enum " #type "\n"
#define NIVOR_BRIDGE_VALUE(name) " value " #name "\n"
#define NIVOR_BRIDGE_RECORD_BEGIN(type) "record " #type "\n"
#define NIVOR_BRIDGE_FIELD(type, name) " field " #type " " #name "\n"
#define NIVOR_BRIDGE_METHOD(id, handle, method, mode, arguments, result, failure) \
  "method " #id " " #handle " " #method " " #mode " " #arguments " " #result " " #failure "\n"
#define NIVOR_BRIDGE_FUNCTION(id, name, mode, arguments, result, failure) \
  "function " #id " " #name " " #mode " " #arguments " " #result " " #failure "\n"
#include "nivor/bridge/entry/bridge_table.def"
    ;

// 64-bit FNV-1a of the canonical text.
constexpr std::uint64_t table_digest(std::string_view text = kCanonicalTable) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace nivor::bridge
