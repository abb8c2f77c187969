/*
 * Wraps whichever single rendezvous message is sent or received in one typed value, so that a
 * connection encodes and decodes just one type. The body is a variant over the message structs,
 * and the schema gives each alternative a field number of its own, which is what tells the kinds
 * apart on the wire. A sender wraps a filled-in message with of(); a receiver checks has_body()
 * and then looks at which alternative the variant holds. The variant list and the number table
 * have to be changed together.
 */
#pragma once

#include <cstdint>
#include <variant>

#include "nivor/protocol_rendezvous/connection.h"
#include "nivor/protocol_rendezvous/own_device.h"
#include "nivor/protocol_rendezvous/share.h"
#include "nivor/wire/message.h"

// The rendezvous protocol's one message: every binary WebSocket message to or
// from the service is exactly one Envelope, without prefix.
namespace nivor::protocol_rendezvous {

namespace envelope {

// The 35 body kinds, in the schema's declaration order (SessionActive is
// declared after SessionTerminate; the order has no effect on the wire).
// monostate: the envelope holds no body.
using Body = std::variant<std::monostate,
                          Hello,               // 10
                          HelloOk,             // 11
                          Error,               // 12
                          RegisterShare,       // 20
                          ShareRegistered,     // 21
                          RequestBackupCode,   // 22
                          BackupCodeIssued,    // 23
                          ResumeShare,         // 24
                          CancelShare,         // 25
                          JoinRequested,       // 26
                          ApproveAccess,       // 27
                          RejectAccess,        // 28
                          VoidRoute,           // 29
                          ReleaseReservation,  // 30
                          ReportFirstFrame,    // 31
                          JoinByLink,          // 40
                          JoinByCode,          // 41
                          JoinAccepted,        // 42
                          CancelJoin,          // 43
                          PeerMessage,         // 50
                          PeerLeft,            // 51
                          SessionGrant,        // 52
                          Candidates,          // 53
                          RelayLatency,        // 54
                          ReportPath,          // 55
                          SessionEnded,        // 56
                          SessionTerminate,    // 58
                          SessionActive,       // 68
                          WatchOwnDevices,     // 60
                          OwnDevicesOnline,    // 61
                          AskOwnDevice,        // 62
                          OwnDeviceAsked,      // 63
                          DeclineOwnAsk,       // 64
                          OwnDeviceShared,     // 65
                          OwnDeviceNotice>;    // 69

// One less than the variant's size, because monostate is an alternative but not a message: 36
// alternatives give 35 kinds.
inline constexpr std::size_t kBodyKinds = std::variant_size_v<Body> - 1;

}  // namespace envelope

// Starts out with request_id 0 and no body.
struct Envelope : wire::Message<Envelope> {
  // The sender's number of the envelope on its connection; 0 is not written.
  // The client never reads the number of an envelope it receives.
  std::uint64_t request_id = 0;
  // Holds at most one message: assigning another kind destroys the one before it.
  envelope::Body body;

  // Takes the body by value and moves it in, so a caller can pass a message struct directly, as in
  // of(Hello{}), and the variant converts it. Pass an lvalue with std::move to spare copying its
  // strings and bytes. When request_id is left out it stays 0.
  static Envelope of(envelope::Body body, std::uint64_t request_id = 0) {
    Envelope e;
    e.request_id = request_id;
    e.body = std::move(body);
    return e;
  }

  // Index 0 is monostate, the state of a fresh Envelope. A message without fields, such as
  // CancelShare, still counts as a body.
  bool has_body() const { return body.index() != 0; }

  // Body numbers share one number space with request_id, which has 1, so a new kind needs a number
  // that neither it nor another body uses.
  static constexpr auto wire_schema() {
    // The rows carry a number and a name but no type, so their position is what ties them to Body:
    // the first row belongs to Hello, the first alternative after monostate. That is why 58, 68,
    // 60 stand in this order in both lists. Swapping two rows in one list alone would put a
    // message under another kind's number.
    return wire::schema(
        "Envelope", wire::field(1, "request_id", &Envelope::request_id),
        wire::oneof("body", &Envelope::body,
                    {{10, "Hello"},
                     {11, "HelloOk"},
                     {12, "Error"},
                     {20, "RegisterShare"},
                     {21, "ShareRegistered"},
                     {22, "RequestBackupCode"},
                     {23, "BackupCodeIssued"},
                     {24, "ResumeShare"},
                     {25, "CancelShare"},
                     {26, "JoinRequested"},
                     {27, "ApproveAccess"},
                     {28, "RejectAccess"},
                     {29, "VoidRoute"},
                     {30, "ReleaseReservation"},
                     {31, "ReportFirstFrame"},
                     {40, "JoinByLink"},
                     {41, "JoinByCode"},
                     {42, "JoinAccepted"},
                     {43, "CancelJoin"},
                     {50, "PeerMessage"},
                     {51, "PeerLeft"},
                     {52, "SessionGrant"},
                     {53, "Candidates"},
                     {54, "RelayLatency"},
                     {55, "ReportPath"},
                     {56, "SessionEnded"},
                     {58, "SessionTerminate"},
                     {68, "SessionActive"},
                     {60, "WatchOwnDevices"},
                     {61, "OwnDevicesOnline"},
                     {62, "AskOwnDevice"},
                     {63, "OwnDeviceAsked"},
                     {64, "DeclineOwnAsk"},
                     {65, "OwnDeviceShared"},
                     {69, "OwnDeviceNotice"}}));
  }
};

// Stops the build when a kind is added to or removed from Body without a look at this count. It
// checks the number of alternatives, not their order or their numbers in the table.
static_assert(envelope::kBodyKinds == 35);

}  // namespace nivor::protocol_rendezvous

// The codec of Envelope is compiled once, in the library.
extern template class nivor::wire::Message<nivor::protocol_rendezvous::Envelope>;
