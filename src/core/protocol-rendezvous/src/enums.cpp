/*
 * Translates enum values to names through constant tables, one per enum plus a second for the
 * schema spelling of error codes. The name_of overloads and as_str_name hand their table to one
 * shared search, and error_code_from_str_name walks the schema table in the other direction. A
 * value or text without a row gives nothing, so a caller can tell an unlisted number from
 * Unspecified, which has a row of its own.
 */
#include "nivor/protocol_rendezvous/enums.h"

#include <array>
#include <utility>

namespace nivor::protocol_rendezvous {

namespace {

// The first matching row wins. The returned view refers to a string literal in the table, so it
// stays valid after the call.
template <class E, std::size_t N>
std::optional<std::string_view> lookup(const std::array<std::pair<E, std::string_view>, N>& table,
                                       E value) {
  for (const auto& [v, name] : table) {
    if (v == value) return name;
  }
  return std::nullopt;
}

// The count in the type is written by hand: too small a number does not compile, but too large a
// one leaves extra rows with an empty name. A new error code needs a row here and in
// kErrorCodeSchemaNames.
constexpr std::array<std::pair<ErrorCode, std::string_view>, 8> kErrorCodeNames{{
    {ErrorCode::Unspecified, "Unspecified"},
    {ErrorCode::BadRequest, "BadRequest"},
    {ErrorCode::NotAvailable, "NotAvailable"},
    {ErrorCode::Busy, "Busy"},
    {ErrorCode::NotAllowed, "NotAllowed"},
    {ErrorCode::SignInRequired, "SignInRequired"},
    {ErrorCode::RateLimited, "RateLimited"},
    {ErrorCode::UpdateRequired, "UpdateRequired"},
}};

// Searched both by value and by text, so neither column may hold a duplicate.
constexpr std::array<std::pair<ErrorCode, std::string_view>, 8> kErrorCodeSchemaNames{{
    {ErrorCode::Unspecified, "ERROR_CODE_UNSPECIFIED"},
    {ErrorCode::BadRequest, "ERROR_CODE_BAD_REQUEST"},
    {ErrorCode::NotAvailable, "ERROR_CODE_NOT_AVAILABLE"},
    {ErrorCode::Busy, "ERROR_CODE_BUSY"},
    {ErrorCode::NotAllowed, "ERROR_CODE_NOT_ALLOWED"},
    {ErrorCode::SignInRequired, "ERROR_CODE_SIGN_IN_REQUIRED"},
    {ErrorCode::RateLimited, "ERROR_CODE_RATE_LIMITED"},
    {ErrorCode::UpdateRequired, "ERROR_CODE_UPDATE_REQUIRED"},
}};

constexpr std::array<std::pair<PeerLeftReason, std::string_view>, 5> kPeerLeftReasonNames{{
    {PeerLeftReason::Unspecified, "Unspecified"},
    {PeerLeftReason::Cancelled, "Cancelled"},
    {PeerLeftReason::Rejected, "Rejected"},
    {PeerLeftReason::Disconnected, "Disconnected"},
    {PeerLeftReason::Ended, "Ended"},
}};

constexpr std::array<std::pair<TerminateReason, std::string_view>, 2> kTerminateReasonNames{{
    {TerminateReason::Unspecified, "Unspecified"},
    {TerminateReason::NotMe, "NotMe"},
}};

constexpr std::array<std::pair<TicketSide, std::string_view>, 3> kTicketSideNames{{
    {TicketSide::Unspecified, "Unspecified"},
    {TicketSide::Sharer, "Sharer"},
    {TicketSide::Viewer, "Viewer"},
}};

constexpr std::array<std::pair<JoinRoute, std::string_view>, 3> kJoinRouteNames{{
    {JoinRoute::Unspecified, "Unspecified"},
    {JoinRoute::Link, "Link"},
    {JoinRoute::Code, "Code"},
}};

constexpr std::array<std::pair<MediaPath, std::string_view>, 4> kMediaPathNames{{
    {MediaPath::Unspecified, "Unspecified"},
    {MediaPath::QuicP2p, "QuicP2p"},
    {MediaPath::QuicRelay, "QuicRelay"},
    {MediaPath::WssRelay, "WssRelay"},
}};

constexpr std::array<std::pair<AccessPermission, std::string_view>, 3> kAccessPermissionNames{{
    {AccessPermission::Unspecified, "Unspecified"},
    {AccessPermission::ViewOnly, "ViewOnly"},
    {AccessPermission::Control, "Control"},
}};

// These names differ from the texts of notice_kind_text: TotpLocked is "TotpLocked" here and
// "totp_locked" there.
constexpr std::array<std::pair<OwnDeviceNoticeKind, std::string_view>, 5> kNoticeKindNames{{
    {OwnDeviceNoticeKind::Unspecified, "Unspecified"},
    {OwnDeviceNoticeKind::Entered, "Entered"},
    {OwnDeviceNoticeKind::Locked, "Locked"},
    {OwnDeviceNoticeKind::TotpLocked, "TotpLocked"},
    {OwnDeviceNoticeKind::NotMe, "NotMe"},
}};

}  // namespace

// The enum type of the argument selects the overload and with it the table, so a raw integer has
// to be cast to its enum first.
std::optional<std::string_view> name_of(ErrorCode value) { return lookup(kErrorCodeNames, value); }
std::optional<std::string_view> name_of(PeerLeftReason value) {
  return lookup(kPeerLeftReasonNames, value);
}
std::optional<std::string_view> name_of(TerminateReason value) {
  return lookup(kTerminateReasonNames, value);
}
std::optional<std::string_view> name_of(TicketSide value) { return lookup(kTicketSideNames, value); }
std::optional<std::string_view> name_of(JoinRoute value) { return lookup(kJoinRouteNames, value); }
std::optional<std::string_view> name_of(MediaPath value) { return lookup(kMediaPathNames, value); }
std::optional<std::string_view> name_of(AccessPermission value) {
  return lookup(kAccessPermissionNames, value);
}
std::optional<std::string_view> name_of(OwnDeviceNoticeKind value) {
  return lookup(kNoticeKindNames, value);
}

std::optional<std::string_view> as_str_name(ErrorCode value) {
  return lookup(kErrorCodeSchemaNames, value);
}

// The whole text must match, including case: "ERROR_CODE_BUSY" gives Busy, while the short name
// "Busy" gives nothing.
std::optional<ErrorCode> error_code_from_str_name(std::string_view text) {
  for (const auto& [value, name] : kErrorCodeSchemaNames) {
    if (name == text) return value;
  }
  return std::nullopt;
}

}  // namespace nivor::protocol_rendezvous
