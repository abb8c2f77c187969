/*
 * Defines the messages that take a share from registration to a running connection, as plain
 * structs that each describe their own encoding. A share is known by the session_id in
 * ShareRegistered, which JoinByLink names again, while JoinByCode finds it by a code prefix. From
 * JoinRequested on, messages about one viewer's attempt carry a join_id: approval or rejection,
 * the grant, the candidates and the reports. The structs check nothing themselves; limits and
 * parsing are applied by the helpers that read their fields.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nivor/base/bytes.h"
#include "nivor/protocol_rendezvous/connection.h"
#include "nivor/protocol_rendezvous/enums.h"
#include "nivor/wire/message.h"

// Bodies by which a sharer registers a share and answers join requests, a
// viewer joins by link or code, and both receive the session grant and swap
// address candidates. The rules they carry are in join_code.h, share_rules.h
// and candidates.h.
namespace nivor::protocol_rendezvous {

// Also the accepting reply to an OwnDeviceAsked, whose ask_id it then repeats; DeclineOwnAsk is
// the refusing one.
struct RegisterShare : wire::Message<RegisterShare> {
  std::string ask_id;  // the own-device ask this share answers; empty otherwise

  // The number identifies the field on the wire, so members may be reordered, but a number in use
  // has to stay with its field.
  static constexpr auto wire_schema() {
    return wire::schema("RegisterShare", wire::field(1, "ask_id", &RegisterShare::ask_id));
  }
};

struct ShareRegistered : wire::Message<ShareRegistered> {
  std::string session_id;
  // Comparable with HelloOk.server_time_ms, not directly with the local clock: with a server time
  // of 1000000 and an expiry of 1600000, the share ends 600000 ms after that greeting, whatever
  // the device's own clock shows.
  std::int64_t expires_at_ms = 0;  // service clock; see share_deadline()
  std::string resume_token;        // not used: dropped on receipt

  static constexpr auto wire_schema() {
    return wire::schema("ShareRegistered",
                        wire::field(1, "session_id", &ShareRegistered::session_id),
                        wire::field(2, "expires_at_ms", &ShareRegistered::expires_at_ms),
                        wire::field(3, "resume_token", &ShareRegistered::resume_token));
  }
};

// Has no fields: its number in the envelope is the whole request.
struct RequestBackupCode : wire::Message<RequestBackupCode> {
  static constexpr auto wire_schema() { return wire::schema("RequestBackupCode", wire::bare_name); }
};

struct BackupCodeIssued : wire::Message<BackupCodeIssued> {
  // complete_join_code() adds the secret digits: 7 after a 5-digit prefix, 5 after a 4-digit one.
  std::string prefix;  // 5 digits for a 12-digit code, 4 for a 9-digit code

  static constexpr auto wire_schema() {
    return wire::schema("BackupCodeIssued", wire::field(1, "prefix", &BackupCodeIssued::prefix));
  }
};

// Not used by the client.
struct ResumeShare : wire::Message<ResumeShare> {
  std::string session_id;
  std::string resume_token;

  static constexpr auto wire_schema() {
    return wire::schema("ResumeShare",
                        wire::field(1, "session_id", &ResumeShare::session_id),
                        wire::field(2, "resume_token", &ResumeShare::resume_token));
  }
};

// Names no session_id, so nothing in the body tells one share from another.
struct CancelShare : wire::Message<CancelShare> {
  static constexpr auto wire_schema() { return wire::schema("CancelShare", wire::bare_name); }
};

struct JoinRequested : wire::Message<JoinRequested> {
  std::string join_id;
  // A number such as 7 stays 7 in this field, but known_or_unspecified() finds no name for it and
  // returns Unspecified, so it is taken for neither Link nor Code.
  JoinRoute route{};  // open; read with known_or_unspecified()

  static constexpr auto wire_schema() {
    return wire::schema("JoinRequested",
                        wire::field(1, "join_id", &JoinRequested::join_id),
                        wire::field(2, "route", &JoinRequested::route));
  }
};

struct ApproveAccess : wire::Message<ApproveAccess> {
  std::string join_id;
  // Starts as Unspecified, which is neither of the two, so the sender has to set it.
  AccessPermission permission{};  // ViewOnly or Control

  static constexpr auto wire_schema() {
    return wire::schema("ApproveAccess",
                        wire::field(1, "join_id", &ApproveAccess::join_id),
                        wire::field(2, "permission", &ApproveAccess::permission));
  }
};

struct RejectAccess : wire::Message<RejectAccess> {
  std::string join_id;

  static constexpr auto wire_schema() {
    return wire::schema("RejectAccess", wire::field(1, "join_id", &RejectAccess::join_id));
  }
};

// Carries a route and no join_id, so it concerns a way of joining and not one viewer.
struct VoidRoute : wire::Message<VoidRoute> {
  JoinRoute route{};

  static constexpr auto wire_schema() {
    return wire::schema("VoidRoute", wire::field(1, "route", &VoidRoute::route));
  }
};

struct ReleaseReservation : wire::Message<ReleaseReservation> {
  std::string join_id;

  static constexpr auto wire_schema() {
    return wire::schema("ReleaseReservation",
                        wire::field(1, "join_id", &ReleaseReservation::join_id));
  }
};

struct ReportFirstFrame : wire::Message<ReportFirstFrame> {
  std::string join_id;

  static constexpr auto wire_schema() {
    return wire::schema("ReportFirstFrame", wire::field(1, "join_id", &ReportFirstFrame::join_id));
  }
};

struct JoinByLink : wire::Message<JoinByLink> {
  std::string session_id;

  static constexpr auto wire_schema() {
    return wire::schema("JoinByLink", wire::field(1, "session_id", &JoinByLink::session_id));
  }
};

struct JoinByCode : wire::Message<JoinByCode> {
  // Filled from CodeParts.prefix of split_join_code(). The secret part must not be put here, since
  // it never goes to the service.
  std::string prefix;  // the code's digits before the pairing secret

  static constexpr auto wire_schema() {
    return wire::schema("JoinByCode", wire::field(1, "prefix", &JoinByCode::prefix));
  }
};

struct JoinAccepted : wire::Message<JoinAccepted> {
  std::string join_id;

  static constexpr auto wire_schema() {
    return wire::schema("JoinAccepted", wire::field(1, "join_id", &JoinAccepted::join_id));
  }
};

// Not used by the client; skipped on receipt.
struct CancelJoin : wire::Message<CancelJoin> {
  std::string join_id;

  static constexpr auto wire_schema() {
    return wire::schema("CancelJoin", wire::field(1, "join_id", &CancelJoin::join_id));
  }
};

// The numbers jump from 3 to 7. They are wire identities, so closing the gap would make
// max_file_bytes unreadable to a peer that uses 7.
struct SessionGrant : wire::Message<SessionGrant> {
  std::string join_id;
  // An optional keeps "no relay" distinct from a Relay whose texts are all empty, so test it
  // before use.
  std::optional<Relay> relay;  // absent: no relay
  Bytes relay_ticket;          // opaque, passed to the relay unchanged; redacted in debug text
  std::uint64_t max_file_bytes = 0;  // see per_file_limit()

  static constexpr auto wire_schema() {
    return wire::schema("SessionGrant",
                        wire::field(1, "join_id", &SessionGrant::join_id),
                        wire::field(2, "relay", &SessionGrant::relay),
                        wire::field(3, "relay_ticket", &SessionGrant::relay_ticket, wire::redacted),
                        wire::field(7, "max_file_bytes", &SessionGrant::max_file_bytes));
  }
};

struct Candidates : wire::Message<Candidates> {
  std::string join_id;
  // Holds the texts as received, unparsed and possibly repeated. Order matters:
  // accept_candidates() looks at the first four only, so if two of those do not parse, at most two
  // addresses remain, even when a fifth is good.
  std::vector<std::string> addresses;  // socket-address texts; see accept_candidates()

  static constexpr auto wire_schema() {
    return wire::schema("Candidates",
                        wire::field(1, "join_id", &Candidates::join_id),
                        wire::field(2, "addresses", &Candidates::addresses));
  }
};

struct ReportPath : wire::Message<ReportPath> {
  std::string join_id;
  // Starts as Unspecified; set it to the path the connection was made on before sending.
  MediaPath path{};

  static constexpr auto wire_schema() {
    return wire::schema("ReportPath",
                        wire::field(1, "join_id", &ReportPath::join_id),
                        wire::field(2, "path", &ReportPath::path));
  }
};

}  // namespace nivor::protocol_rendezvous
