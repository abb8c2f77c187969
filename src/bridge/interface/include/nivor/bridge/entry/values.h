#pragma once

// The records and enumerations that cross the bridge, generated from
// bridge_table.def with their codecs, and the handle types' names.

#include <compare>
#include <cstdint>
#include <string_view>

#include "nivor/bridge/entry/codec.h"

namespace nivor::bridge {

// The objects behind the five handle types; their owners define them.
#define NIVOR_BRIDGE_HANDLE(type) class type;
#include "nivor/bridge/entry/bridge_table.def"

// The name of a handle type, for diagnostics.
template <class H>
struct HandleName;
#define NIVOR_BRIDGE_HANDLE(type)                   \
  template <>                                       \
  struct HandleName<type> {                         \
    static constexpr std::string_view value = #type; \
  };
#include "nivor/bridge/entry/bridge_table.def"

#define NIVOR_BRIDGE_ENUM_BEGIN(type) enum class type : std::int32_t {
#define NIVOR_BRIDGE_VALUE(name) name,
#define NIVOR_BRIDGE_ENUM_END(type) };
#include "nivor/bridge/entry/bridge_table.def"

#define NIVOR_BRIDGE_ENUM_BEGIN(type)                                       \
  template <>                                                               \
  struct EnumInfo<type> {                                                   \
    static constexpr std::string_view name = #type;                         \
    static constexpr std::int32_t count = 0
#define NIVOR_BRIDGE_VALUE(name) +1
#define NIVOR_BRIDGE_ENUM_END(type) \
  ;                                 \
  };
#include "nivor/bridge/entry/bridge_table.def"

#define NIVOR_BRIDGE_RECORD_BEGIN(type) struct type {
#define NIVOR_BRIDGE_FIELD(type, name) type name{};
#define NIVOR_BRIDGE_RECORD_END(type) \
  friend bool operator==(const type&, const type&) = default; \
  };
#include "nivor/bridge/entry/bridge_table.def"

#define NIVOR_BRIDGE_RECORD_BEGIN(type)            \
  template <>                                      \
  struct Codec<type> {                             \
    static void encode(Writer& w, const type& value); \
    static type decode(Reader& r);                 \
  };
#include "nivor/bridge/entry/bridge_table.def"

#define NIVOR_BRIDGE_RECORD_BEGIN(type) \
  inline void Codec<type>::encode(Writer& w, const type& value) {
#define NIVOR_BRIDGE_FIELD(type, name) Codec<type>::encode(w, value.name);
#define NIVOR_BRIDGE_RECORD_END(type) }
#include "nivor/bridge/entry/bridge_table.def"

// Fields are read in statement order, which is the wire order.
#define NIVOR_BRIDGE_RECORD_BEGIN(type) \
  inline type Codec<type>::decode(Reader& r) { \
    type value;
#define NIVOR_BRIDGE_FIELD(type, name) value.name = Codec<type>::decode(r);
#define NIVOR_BRIDGE_RECORD_END(type) \
  return value;                       \
  }
#include "nivor/bridge/entry/bridge_table.def"

}  // namespace nivor::bridge
