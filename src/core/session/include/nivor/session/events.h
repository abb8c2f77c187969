#pragma once

// The shared cells of one running session (either side) through which every
// incoming control message reaches the part that acts on it, and the small
// helpers both flows use.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "nivor/protocol_rendezvous/share.h"
#include "nivor/protocol_share/control.h"
#include "nivor/secure/session.h"
#include "nivor/session/clipboard.h"
#include "nivor/session/control_link.h"
#include "nivor/session/displays.h"
#include "nivor/session/files.h"
#include "nivor/session/screen.h"
#include "nivor/session/video.h"
#include "nivor/sync/mpsc.h"

namespace nivor::session::flow {

// One side's description, as exchanged at pairing and in the access request.
struct PeerDetails {
  std::string name;
  std::string device_kind;
  std::string os;
  std::string app_version;
  std::string device_name;
  Bytes photo;
  Bytes staff_proof;

  protocol_share::Device device() const;
  friend bool operator==(const PeerDetails&, const PeerDetails&) = default;
};

// The viewer's video receiver's queue of VideoIdle frame ids; the newest
// receiver replaces an earlier one.
class IdleSlot {
 public:
  void set(video::VideoReceiver::IdleChannel::Sender sender);
  void push(std::uint32_t frame) const;

 private:
  mutable std::mutex mutex_;
  mutable std::optional<video::VideoReceiver::IdleChannel::Sender> sender_;
};

// Every cell is shared by reference count with the part named after it;
// copies share them. handle() may run in any task.
struct ControlEvents {
  std::shared_ptr<IdleSlot> idle = std::make_shared<IdleSlot>();
  std::optional<files::FileTransfers> files;
  std::shared_ptr<screen::SharerScreen> screen = std::make_shared<screen::SharerScreen>();
  std::shared_ptr<update_offer::UpdateOrders> update_orders = std::make_shared<update_offer::UpdateOrders>();
  video::KeyframeFlag keyframe;
  std::shared_ptr<video::ResendQueue> resends = std::make_shared<video::ResendQueue>();
  std::shared_ptr<video::RefineWanted> refine = std::make_shared<video::RefineWanted>();
  std::shared_ptr<displays::DisplayWanted> wanted = std::make_shared<displays::DisplayWanted>();
  std::shared_ptr<displays::SharerDisplays> displays = std::make_shared<displays::SharerDisplays>();
  std::shared_ptr<update_offer::OfferedText> offered = std::make_shared<update_offer::OfferedText>();
  // A copy of the session's gate: it shares the switch.
  std::optional<clipboard::ClipboardGate> clipboard;

  // Acts on one incoming control message. Messages only the other side
  // sends land in cells nobody reads; setup and end messages are ignored.
  void handle(const protocol_share::ControlBody& body) const;
};

// The refusal the sharer sent sealed in a PeerMessage while the viewer waits
// for access: WrongSecret or Locked(n); nothing for anything else.
std::optional<transport::FlowError> unlock_refusal(secure::SecureSession& session, ByteView payload);

// What an approval grants, as both sides read it: the clipboard gate and
// whether file transfer runs.
struct Terms {
  bool control = false;
  clipboard::ClipboardGate gate{false, false, false};
  bool files_supported = false;
};

// The sharer's side of an approval for a viewer of protocol minor
// `viewer_minor`, and the Welcome that announces it.
Terms sharer_terms(bool control, std::uint32_t viewer_minor, bool clipboard);
protocol_share::Welcome make_welcome(const Terms& terms, const displays::DisplayList& displays);
// The viewer's side, read from the sharer's Welcome.
Terms viewer_terms(const protocol_share::Welcome& welcome, std::uint32_t sharer_minor);

// The per-file limit a grant sets: its max_file_bytes when 1 to 2^31 - 1,
// otherwise 2^31.
std::uint64_t file_limit(const protocol_rendezvous::SessionGrant& grant);

}  // namespace nivor::session::flow
