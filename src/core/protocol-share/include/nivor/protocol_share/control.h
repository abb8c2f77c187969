/*
 * Defines the control messages peers exchange as plain structs, each with a wire_schema that ties
 * field numbers and names to its members. The structs pass themselves to wire::Message, which
 * supplies the codec from that schema. Device, Display, Unlock and FileInfo are nested inside
 * bodies, and ControlMessage carries at most one body in a variant. Both peers must agree on field
 * numbers and body tags, so these keep their meaning when members are renamed or moved.
 */
#pragma once

// The control conversation of the peer protocol (package nivor.share.v1):
// `ControlMessage` and its 25 bodies. Every message here has the codec
// operations of wire::Message: encode, encoded_len, encode_to_vec,
// encode_length_delimited_to_vec, decode, decode_length_delimited, clear,
// debug_text. Credentials (Unlock.ticket, Unlock.secret,
// AccessRequest.staff_proof) never appear in debug text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "nivor/base/bytes.h"
#include "nivor/wire/message.h"

namespace nivor::protocol_share {

// Versions of the peer protocol this build speaks.
inline constexpr std::uint32_t kProtocolMajor = 2;
// Lies above every kMinorFor threshold below, the highest of which is 5.
inline constexpr std::uint32_t kProtocolMinor = 6;
inline constexpr std::string_view kCodecH264 = "h264";

// Lowest peer minor versions for optional features.
inline constexpr std::uint32_t kMinorForResend = 1;
// The thresholds are cumulative: a peer at minor 3 meets those for resend, clipboard and files,
// but not those for unlock or for display and pause.
inline constexpr std::uint32_t kMinorForClipboard = 2;
inline constexpr std::uint32_t kMinorForFiles = 3;
inline constexpr std::uint32_t kMinorForUnlock = 4;
inline constexpr std::uint32_t kMinorForDisplayAndPause = 5;

// ---- Enumerations (open: any int32 that arrives is kept) --------------------

enum class AccessPermission : std::int32_t { Unspecified = 0, ViewOnly = 1, Control = 2 };
// The names are listed by position, entry i for value i, so ViewOnly = 1 takes the second text.
// Values must therefore stay contiguous from 0, and a new one goes at the end of both the enum and
// the list. The same holds for the other wire_enum_name functions.
constexpr std::string_view wire_enum_name(AccessPermission v) {
  return wire::enum_name(v, {"Unspecified", "ViewOnly", "Control"});
}

// Zero is Unspecified in each of these enums, so a member initialised with {} starts there. As
// unknown numbers are kept on arrival, a switch over a received value also needs a path for
// numbers that have no enumerator.
enum class RejectReason : std::int32_t {
  Unspecified = 0,
  UpdateRequired = 1,
  Declined = 2,
  WrongSecret = 3,
  Locked = 4,
};
constexpr std::string_view wire_enum_name(RejectReason v) {
  return wire::enum_name(v, {"Unspecified", "UpdateRequired", "Declined", "WrongSecret", "Locked"});
}

enum class CloseReason : std::int32_t { Unspecified = 0, AwayTooLong = 1, CaptureFailed = 2, Updating = 3 };
constexpr std::string_view wire_enum_name(CloseReason v) {
  return wire::enum_name(v, {"Unspecified", "AwayTooLong", "CaptureFailed", "Updating"});
}

// FileAnswer holds this next to its accepted flag, and the types do not tie the two together: a
// refusal can arrive with Unspecified or an unknown number.
enum class FileAnswerReason : std::int32_t {
  Unspecified = 0,
  Declined = 1,
  NoSpace = 2,
  TooLarge = 3,
  NotAllowed = 4,
  Busy = 5,
};
constexpr std::string_view wire_enum_name(FileAnswerReason v) {
  return wire::enum_name(v, {"Unspecified", "Declined", "NoSpace", "TooLarge", "NotAllowed", "Busy"});
}

enum class AdminUnreachableReason : std::int32_t { Unspecified = 0, NoService = 1, ServiceRefuses = 2 };
constexpr std::string_view wire_enum_name(AdminUnreachableReason v) {
  return wire::enum_name(v, {"Unspecified", "NoService", "ServiceRefuses"});
}

// ---- Member messages ------------------------------------------------------------

struct Device : wire::Message<Device> {
  // kind and os are free texts rather than enums, so a reader has to cope with values it does not
  // know.
  std::string kind;
  std::string os;
  std::string app_version;

  // A function rather than a static member, because a member function's body is compiled with the
  // class complete and can name every member. The base wire::Message<Device> is instantiated
  // earlier, while Device is still incomplete, so it can use the schema only inside its own
  // function bodies.
  static constexpr auto wire_schema() {
    return wire::schema("Device",
                        wire::field(1, "kind", &Device::kind),
                        wire::field(2, "os", &Device::os),
                        wire::field(3, "app_version", &Device::app_version));
  }
};

// The schema sets no range for the sizes, so widen them before multiplying: 65536 x 65536 is 0 in
// 32 bits.
struct Display : wire::Message<Display> {
  std::uint32_t id = 0;
  std::uint32_t width = 0;   // pixels
  std::uint32_t height = 0;  // pixels
  std::uint32_t rotation = 0;  // always 0 when sent; ignored on receipt

  static constexpr auto wire_schema() {
    return wire::schema("Display",
                        wire::field(1, "id", &Display::id),
                        wire::field(2, "width", &Display::width),
                        wire::field(3, "height", &Display::height),
                        wire::field(4, "rotation", &Display::rotation));
  }
};

struct Unlock : wire::Message<Unlock> {
  std::string ticket;  // signed entry ticket
  std::string secret;  // the password the user typed

  // wire::redacted is set field by field and is what keeps a value out of debug text. A new
  // credential field needs the mark as well.
  static constexpr auto wire_schema() {
    return wire::schema("Unlock",
                        wire::field(1, "ticket", &Unlock::ticket, wire::redacted),
                        wire::field(2, "secret", &Unlock::secret, wire::redacted));
  }
};

struct FileInfo : wire::Message<FileInfo> {
  std::string name;
  // 64 bits wide, since a 32-bit size would end one byte short of 4 GiB.
  std::uint64_t size = 0;  // bytes

  static constexpr auto wire_schema() {
    return wire::schema("FileInfo",
                        wire::field(1, "name", &FileInfo::name),
                        wire::field(2, "size", &FileInfo::size));
  }
};

// ---- Session setup bodies -----------------------------------------------------

struct Hello : wire::Message<Hello> {
  // A default-built Hello names version 0.0, not this build's 2.6, so the sender has to fill in
  // both numbers.
  std::uint32_t protocol_major = 0;
  std::uint32_t protocol_minor = 0;
  // A list of names such as kCodecH264, whereas Welcome.codec holds a single one.
  std::vector<std::string> codecs;
  std::uint32_t screen_width = 0;
  std::uint32_t screen_height = 0;

  static constexpr auto wire_schema() {
    return wire::schema("Hello",
                        wire::field(1, "protocol_major", &Hello::protocol_major),
                        wire::field(2, "protocol_minor", &Hello::protocol_minor),
                        wire::field(3, "codecs", &Hello::codecs),
                        wire::field(4, "screen_width", &Hello::screen_width),
                        wire::field(5, "screen_height", &Hello::screen_height));
  }
};

struct ShareInfo : wire::Message<ShareInfo> {
  std::uint32_t protocol_major = 0;
  std::uint32_t protocol_minor = 0;
  std::string name;
  std::optional<Device> device;  // absent reads as three empty texts
  // Kept outside Device, so a name can be present even when device is absent.
  std::string device_name;
  // Not optional, so a missing photo and an empty one are the same to the reader.
  Bytes photo;

  static constexpr auto wire_schema() {
    return wire::schema("ShareInfo",
                        wire::field(1, "protocol_major", &ShareInfo::protocol_major),
                        wire::field(2, "protocol_minor", &ShareInfo::protocol_minor),
                        wire::field(3, "name", &ShareInfo::name),
                        wire::field(4, "device", &ShareInfo::device),
                        wire::field(5, "device_name", &ShareInfo::device_name),
                        wire::field(6, "photo", &ShareInfo::photo));
  }
};

struct AccessRequest : wire::Message<AccessRequest> {
  std::string name;
  // Read it through device_or_empty, which spares the caller the test for an absent device.
  std::optional<Device> device;
  Bytes staff_proof;  // text of a signed staff token, or empty
  // Optional, so a request without an unlock attempt differs from one whose ticket and secret are
  // both empty.
  std::optional<Unlock> unlock;
  std::string device_name;
  Bytes photo;

  // unlock carries no redacted mark of its own, because the schema of Unlock already marks both of
  // its fields. staff_proof is a direct field and needs the mark here.
  static constexpr auto wire_schema() {
    return wire::schema("AccessRequest",
                        wire::field(1, "name", &AccessRequest::name),
                        wire::field(2, "device", &AccessRequest::device),
                        wire::field(3, "staff_proof", &AccessRequest::staff_proof, wire::redacted),
                        wire::field(4, "unlock", &AccessRequest::unlock),
                        wire::field(5, "device_name", &AccessRequest::device_name),
                        wire::field(6, "photo", &AccessRequest::photo));
  }
};

struct Welcome : wire::Message<Welcome> {
  // {} gives Unspecified, not ViewOnly, so a sender that means to grant something has to set this
  // explicitly.
  AccessPermission permission{};
  std::string codec;
  std::vector<Display> displays;
  bool clipboard = false;
  std::uint32_t shown_display = 0;

  static constexpr auto wire_schema() {
    return wire::schema("Welcome",
                        wire::field(1, "permission", &Welcome::permission),
                        wire::field(2, "codec", &Welcome::codec),
                        wire::field(3, "displays", &Welcome::displays),
                        wire::field(4, "clipboard", &Welcome::clipboard),
                        wire::field(5, "shown_display", &Welcome::shown_display));
  }
};

struct Reject : wire::Message<Reject> {
  RejectReason reason{};
  // Nothing in the type ties this to a particular reason, and 0 means both unset and no seconds.
  std::uint32_t locked_seconds = 0;

  static constexpr auto wire_schema() {
    return wire::schema("Reject",
                        wire::field(1, "reason", &Reject::reason),
                        wire::field(2, "locked_seconds", &Reject::locked_seconds));
  }
};

// Has no fields, since its arrival is the whole message. It still needs a type of its own, because
// the position in ControlBody is what gives it tag 8.
struct FirstFrameShown : wire::Message<FirstFrameShown> {
  static constexpr auto wire_schema() { return wire::schema("FirstFrameShown"); }
};

// ---- Bodies of a running session -----------------------------------------------

struct DisplayChanged : wire::Message<DisplayChanged> {
  std::vector<Display> displays;  // empty with fewer than two displays
  std::uint32_t shown_display = 0;

  // Holds the same two members as Welcome but numbers them 1 and 2 instead of 3 and 5, so the two
  // schemas are not interchangeable.
  static constexpr auto wire_schema() {
    return wire::schema("DisplayChanged",
                        wire::field(1, "displays", &DisplayChanged::displays),
                        wire::field(2, "shown_display", &DisplayChanged::shown_display));
  }
};

// Carries the resulting permission rather than a step up or down, so applying the same message
// twice changes nothing more.
struct PermissionChanged : wire::Message<PermissionChanged> {
  AccessPermission permission{};

  static constexpr auto wire_schema() {
    return wire::schema("PermissionChanged", wire::field(1, "permission", &PermissionChanged::permission));
  }
};

struct KeyframeRequest : wire::Message<KeyframeRequest> {
  // Not optional, so a report of frame 0 looks the same as a value that was never set.
  std::uint32_t last_complete_frame = 0;

  static constexpr auto wire_schema() {
    return wire::schema("KeyframeRequest",
                        wire::field(1, "last_complete_frame", &KeyframeRequest::last_complete_frame));
  }
};

struct VideoIdle : wire::Message<VideoIdle> {
  std::uint32_t last_frame = 0;

  static constexpr auto wire_schema() {
    return wire::schema("VideoIdle", wire::field(1, "last_frame", &VideoIdle::last_frame));
  }
};

struct ReceiverReport : wire::Message<ReceiverReport> {
  std::uint32_t latest_frame = 0;
  std::uint32_t lost_frames = 0;
  std::uint32_t queue_delay_ms = 0;

  static constexpr auto wire_schema() {
    return wire::schema("ReceiverReport",
                        wire::field(1, "latest_frame", &ReceiverReport::latest_frame),
                        wire::field(2, "lost_frames", &ReceiverReport::lost_frames),
                        wire::field(3, "queue_delay_ms", &ReceiverReport::queue_delay_ms));
  }
};

struct Close : wire::Message<Close> {
  CloseReason reason{};

  static constexpr auto wire_schema() { return wire::schema("Close", wire::field(1, "reason", &Close::reason)); }
};

struct AdminWindowsUnreachable : wire::Message<AdminWindowsUnreachable> {
  AdminUnreachableReason reason{};

  static constexpr auto wire_schema() {
    return wire::schema("AdminWindowsUnreachable", wire::field(1, "reason", &AdminWindowsUnreachable::reason));
  }
};

// The picture size travels with the bitmap because the block grid depends on it: 1920 x 1080 is 30
// blocks wide and, counting the partial last row, 17 high. Blocks computed for one size would
// point at other areas in another.
struct RefineRequest : wire::Message<RefineRequest> {
  std::uint32_t width = 0;   // pixels of the last decoded picture
  std::uint32_t height = 0;  // pixels
  Bytes blocks;              // bitmap of 64 x 64 blocks, see refine.h

  static constexpr auto wire_schema() {
    return wire::schema("RefineRequest",
                        wire::field(1, "width", &RefineRequest::width),
                        wire::field(2, "height", &RefineRequest::height),
                        wire::field(3, "blocks", &RefineRequest::blocks));
  }
};

struct VideoResend : wire::Message<VideoResend> {
  std::uint32_t frame_id = 0;
  // Since empty means the whole frame, a caller with no missing pieces must not send the message
  // at all. With pieces 2 and 5, only those two are asked for.
  std::vector<std::uint32_t> pieces;  // packed; empty asks for every piece

  static constexpr auto wire_schema() {
    return wire::schema("VideoResend",
                        wire::field(1, "frame_id", &VideoResend::frame_id),
                        wire::field(2, "pieces", &VideoResend::pieces));
  }
};

struct ClipboardChanged : wire::Message<ClipboardChanged> {
  bool enabled = false;

  static constexpr auto wire_schema() {
    return wire::schema("ClipboardChanged", wire::field(1, "enabled", &ClipboardChanged::enabled));
  }
};

struct FileOffer : wire::Message<FileOffer> {
  // One id covers the whole list of files. FileAnswer, FileCancel and FileDone carry this id and
  // no file index, so they speak about the offer as a whole and cannot single out one file.
  std::uint32_t offer_id = 0;
  std::vector<FileInfo> files;

  static constexpr auto wire_schema() {
    return wire::schema("FileOffer",
                        wire::field(1, "offer_id", &FileOffer::offer_id),
                        wire::field(2, "files", &FileOffer::files));
  }
};

struct FileAnswer : wire::Message<FileAnswer> {
  std::uint32_t offer_id = 0;
  bool accepted = false;
  // Stays Unspecified unless set, also in an answer that accepts.
  FileAnswerReason reason{};

  static constexpr auto wire_schema() {
    return wire::schema("FileAnswer",
                        wire::field(1, "offer_id", &FileAnswer::offer_id),
                        wire::field(2, "accepted", &FileAnswer::accepted),
                        wire::field(3, "reason", &FileAnswer::reason));
  }
};

struct FileCancel : wire::Message<FileCancel> {
  std::uint32_t offer_id = 0;
  // The id alone does not tell which side stopped the transfer. The default is false, so a cancel
  // by the sender has to set this.
  bool by_sender = false;

  static constexpr auto wire_schema() {
    return wire::schema("FileCancel",
                        wire::field(1, "offer_id", &FileCancel::offer_id),
                        wire::field(2, "by_sender", &FileCancel::by_sender));
  }
};

// Carries no result or byte count, only the id of the offer it belongs to.
struct FileDone : wire::Message<FileDone> {
  std::uint32_t offer_id = 0;

  static constexpr auto wire_schema() {
    return wire::schema("FileDone", wire::field(1, "offer_id", &FileDone::offer_id));
  }
};

struct ShowDisplay : wire::Message<ShowDisplay> {
  std::uint32_t display = 0;

  static constexpr auto wire_schema() {
    return wire::schema("ShowDisplay", wire::field(1, "display", &ShowDisplay::display));
  }
};

// Like ClipboardChanged and ScreenHidden, this states the new condition instead of toggling it, so
// a repeated message does no harm. A default-built one means false, here not paused.
struct PauseVideo : wire::Message<PauseVideo> {
  bool paused = false;

  static constexpr auto wire_schema() {
    return wire::schema("PauseVideo", wire::field(1, "paused", &PauseVideo::paused));
  }
};

struct ScreenHidden : wire::Message<ScreenHidden> {
  bool hidden = false;

  static constexpr auto wire_schema() {
    return wire::schema("ScreenHidden", wire::field(1, "hidden", &ScreenHidden::hidden));
  }
};

struct UpdateOffered : wire::Message<UpdateOffered> {
  std::string version;  // empty withdraws an earlier offer

  static constexpr auto wire_schema() {
    return wire::schema("UpdateOffered", wire::field(1, "version", &UpdateOffered::version));
  }
};

struct UpdateNow : wire::Message<UpdateNow> {
  // Names the version itself instead of relying on the last UpdateOffered, so it can be compared
  // with the offer that currently stands.
  std::string version;

  static constexpr auto wire_schema() {
    return wire::schema("UpdateNow", wire::field(1, "version", &UpdateNow::version));
  }
};

// ---- The envelope ----------------------------------------------------------------

// Absent (monostate) or exactly one body; alternative i + 1 has tag i + 1.
using ControlBody = std::variant<std::monostate, Hello, ShareInfo, AccessRequest, Welcome, Reject,
                                 DisplayChanged, PermissionChanged, FirstFrameShown, KeyframeRequest,
                                 VideoIdle, ReceiverReport, Close, AdminWindowsUnreachable, RefineRequest,
                                 VideoResend, ClipboardChanged, FileOffer, FileAnswer, FileCancel, FileDone,
                                 ShowDisplay, PauseVideo, ScreenHidden, UpdateOffered, UpdateNow>;

// The order of ControlBody fixes the tags, not the order in which the structs are declared:
// FirstFrameShown is declared before DisplayChanged yet has tag 8 against 6. A new body goes at
// the end of both the variant and the table below, next with tag 26; one inserted in the middle
// would shift the tags of all bodies after it.
struct ControlMessage : wire::Message<ControlMessage> {
  ControlBody body;

  ControlMessage() = default;
  // Accepts whatever the variant can be built from, so ControlMessage(Close{}) sets the body
  // directly. The first condition excludes ControlMessage itself, leaving copies and moves to the
  // implicit constructors. It is explicit so that a bare body does not silently turn into a
  // message.
  template <class B>
    requires(!std::is_same_v<std::remove_cvref_t<B>, ControlMessage> &&
             std::is_constructible_v<ControlBody, B &&>)
  explicit ControlMessage(B&& b) : body(std::forward<B>(b)) {}

  // Index 0 is the monostate of a default-built message; test this before reading a body out of
  // the variant.
  bool has_body() const { return body.index() != 0; }

  // The names are texts written by hand next to the tags, so renaming a body type means changing
  // its entry here too.
  static constexpr auto wire_schema() {
    return wire::schema("ControlMessage",
                        wire::oneof("body", &ControlMessage::body,
                                    {{1, "Hello"},
                                     {2, "ShareInfo"},
                                     {3, "AccessRequest"},
                                     {4, "Welcome"},
                                     {5, "Reject"},
                                     {6, "DisplayChanged"},
                                     {7, "PermissionChanged"},
                                     {8, "FirstFrameShown"},
                                     {9, "KeyframeRequest"},
                                     {10, "VideoIdle"},
                                     {11, "ReceiverReport"},
                                     {12, "Close"},
                                     {13, "AdminWindowsUnreachable"},
                                     {14, "RefineRequest"},
                                     {15, "VideoResend"},
                                     {16, "ClipboardChanged"},
                                     {17, "FileOffer"},
                                     {18, "FileAnswer"},
                                     {19, "FileCancel"},
                                     {20, "FileDone"},
                                     {21, "ShowDisplay"},
                                     {22, "PauseVideo"},
                                     {23, "ScreenHidden"},
                                     {24, "UpdateOffered"},
                                     {25, "UpdateNow"}}));
  }
};

// The device a ShareInfo or AccessRequest names; an absent one reads as three
// empty texts.
inline Device device_or_empty(const std::optional<Device>& device) { return device.value_or(Device{}); }

}  // namespace nivor::protocol_share

// The codec is compiled once, in the library.
extern template class nivor::wire::Message<nivor::protocol_share::ControlMessage>;
