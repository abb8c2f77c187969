#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The enumerations of the rendezvous schema. Fields are open: an enumeration
// field holds whatever 32-bit number arrived, listed or not (the fixed
// underlying type makes every int32 a valid value), and re-encodes it
// unchanged. Code that acts on a field reads it through the helpers below.
namespace nivor::protocol_rendezvous {

// The service's refusal codes.
enum class ErrorCode : std::int32_t {
  Unspecified = 0,
  BadRequest = 1,
  NotAvailable = 2,
  Busy = 3,
  NotAllowed = 4,
  SignInRequired = 5,
  RateLimited = 6,
  UpdateRequired = 7,
};

enum class PeerLeftReason : std::int32_t {
  Unspecified = 0,
  Cancelled = 1,
  Rejected = 2,
  Disconnected = 3,
  Ended = 4,
};

enum class TerminateReason : std::int32_t {
  Unspecified = 0,
  NotMe = 3,
};

enum class TicketSide : std::int32_t {
  Unspecified = 0,
  Sharer = 1,
  Viewer = 2,
};

// By which route a viewer came to a share.
enum class JoinRoute : std::int32_t {
  Unspecified = 0,
  Link = 1,
  Code = 2,
};

// Which media path a viewer's connection was made on.
enum class MediaPath : std::int32_t {
  Unspecified = 0,
  QuicP2p = 1,
  QuicRelay = 2,
  WssRelay = 3,
};

// What granting access allows; the same values as the peer protocol's.
enum class AccessPermission : std::int32_t {
  Unspecified = 0,
  ViewOnly = 1,
  Control = 2,
};

enum class OwnDeviceNoticeKind : std::int32_t {
  Unspecified = 0,
  Entered = 1,
  Locked = 2,
  TotpLocked = 3,
  NotMe = 4,
};

// The value's short name ("Busy", "QuicP2p"), or nothing for a number outside
// the enumeration. These are the debug names; ErrorCode's reach user texts.
std::optional<std::string_view> name_of(ErrorCode value);
std::optional<std::string_view> name_of(PeerLeftReason value);
std::optional<std::string_view> name_of(TerminateReason value);
std::optional<std::string_view> name_of(TicketSide value);
std::optional<std::string_view> name_of(JoinRoute value);
std::optional<std::string_view> name_of(MediaPath value);
std::optional<std::string_view> name_of(AccessPermission value);
std::optional<std::string_view> name_of(OwnDeviceNoticeKind value);

// The codec's debug text finds these by argument-dependent lookup; an empty
// name prints the number.
inline std::string_view wire_enum_name(ErrorCode v) { return name_of(v).value_or(""); }
inline std::string_view wire_enum_name(PeerLeftReason v) { return name_of(v).value_or(""); }
inline std::string_view wire_enum_name(TerminateReason v) { return name_of(v).value_or(""); }
inline std::string_view wire_enum_name(TicketSide v) { return name_of(v).value_or(""); }
inline std::string_view wire_enum_name(JoinRoute v) { return name_of(v).value_or(""); }
inline std::string_view wire_enum_name(MediaPath v) { return name_of(v).value_or(""); }
inline std::string_view wire_enum_name(AccessPermission v) { return name_of(v).value_or(""); }
inline std::string_view wire_enum_name(OwnDeviceNoticeKind v) { return name_of(v).value_or(""); }

// Converting a number to a named value succeeds for the listed numbers only.
template <class E>
std::optional<E> enum_from_i32(std::int32_t number) {
  const E value = static_cast<E>(number);
  if (!name_of(value)) return std::nullopt;
  return value;
}

// How the client reads an open field that it acts on (an error code, a join
// route, a notice kind): a number outside the enumeration reads as Unspecified.
template <class E>
E known_or_unspecified(E value) {
  return name_of(value) ? value : E::Unspecified;
}

// The schema's name of an error code ("ERROR_CODE_BUSY"), or nothing.
std::optional<std::string_view> as_str_name(ErrorCode value);
// The error code whose schema name equals `text` exactly, or nothing.
std::optional<ErrorCode> error_code_from_str_name(std::string_view text);

}  // namespace nivor::protocol_rendezvous
