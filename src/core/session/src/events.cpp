/*
 * Applies incoming control messages to the session's shared state and settles what a session may
 * do. handle() passes each message to the object that looks after its subject. For the terms, the
 * sharer builds them with sharer_terms and puts them into the Welcome, from which viewer_terms
 * derives the viewer's side.
 */
#include "nivor/session/events.h"

#include <type_traits>
#include <variant>

#include "nivor/protocol_rendezvous/share_rules.h"

namespace nivor::session::flow {

namespace ps = protocol_share;

ps::Device PeerDetails::device() const {
  ps::Device device;
  device.kind = device_kind;
  device.os = os;
  device.app_version = app_version;
  return device;
}

void IdleSlot::set(video::VideoReceiver::IdleChannel::Sender sender) {
  std::lock_guard lock(mutex_);
  // A new sender replaces the earlier one, so from then on idle ids reach only the newest
  // receiver.
  sender_ = std::move(sender);
}

void IdleSlot::push(std::uint32_t frame) const {
  std::lock_guard lock(mutex_);
  // Ids pushed before a sender is set are dropped, and so is one that the channel does not take;
  // the control stream never waits here.
  if (sender_) (void)sender_->try_send(frame);
}

void ControlEvents::handle(const ps::ControlBody& body) const {
  std::visit(
      [this](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        // The chain has no final else, so a message type not named in it is ignored, and adding a
        // new type to the protocol brings no compile error here.
        if constexpr (std::is_same_v<M, ps::DisplayChanged>) {
          displays->set(displays::DisplayList::from_wire(m.displays, m.shown_display));
        } else if constexpr (std::is_same_v<M, ps::KeyframeRequest>) {
          keyframe.request();
        } else if constexpr (std::is_same_v<M, ps::VideoIdle>) {
          idle->push(m.last_frame);
        } else if constexpr (std::is_same_v<M, ps::AdminWindowsUnreachable>) {
          screen->admin_windows_out_of_reach(static_cast<std::uint32_t>(m.reason));
        } else if constexpr (std::is_same_v<M, ps::RefineRequest>) {
          refine->request(m);
        } else if constexpr (std::is_same_v<M, ps::VideoResend>) {
          resends->push(m);
        } else if constexpr (std::is_same_v<M, ps::ClipboardChanged>) {
          if (clipboard) {
            auto gate = *clipboard;
            gate.set_enabled(m.enabled);
          }
        } else if constexpr (std::is_same_v<M, ps::FileOffer> || std::is_same_v<M, ps::FileAnswer> ||
                             std::is_same_v<M, ps::FileCancel> || std::is_same_v<M, ps::FileDone>) {
          // The four file messages are wrapped again and handed on unchanged; without file
          // transfers in this session they are dropped.
          if (files) files->peer_control(ps::ControlBody(m));
        } else if constexpr (std::is_same_v<M, ps::ShowDisplay>) {
          wanted->show(m.display);
        } else if constexpr (std::is_same_v<M, ps::PauseVideo>) {
          wanted->pause(m.paused);
        } else if constexpr (std::is_same_v<M, ps::ScreenHidden>) {
          screen->set_hidden(m.hidden);
        } else if constexpr (std::is_same_v<M, ps::UpdateOffered>) {
          update_offer::OfferedUpdate(offered).set(m);
        } else if constexpr (std::is_same_v<M, ps::UpdateNow>) {
          update_orders->ask(m);
        }
      },
      body);
}

// Yields an error only for a control record that decodes to a Reject for a wrong secret or a
// lockout. Anything else, including a payload that does not open or another reject reason, gives
// nullopt and is left to the caller.
std::optional<transport::FlowError> unlock_refusal(secure::SecureSession& session, ByteView payload) {
  auto opened = session.open_reliable(payload);
  if (!opened || opened->kind != secure::kControlKind) return std::nullopt;
  auto message = ps::ControlMessage::decode(opened->payload);
  if (!message) return std::nullopt;
  const auto* reject = std::get_if<ps::Reject>(&message->body);
  if (!reject) return std::nullopt;
  if (reject->reason == ps::RejectReason::WrongSecret) return transport::FlowError::wrong_secret();
  if (reject->reason == ps::RejectReason::Locked) return transport::FlowError::locked(reject->locked_seconds);
  return std::nullopt;
}

Terms sharer_terms(bool control, std::uint32_t viewer_minor, bool clipboard) {
  // The clipboard depends on control, the viewer's minor version and the sharer's own wish, while
  // files depend on the minor version alone, so a view-only session can still have them.
  return Terms{control, clipboard::ClipboardGate(control, viewer_minor >= clipboard::kClipboardMinor, clipboard),
               viewer_minor >= ps::kMinorForFiles};
}

ps::Welcome make_welcome(const Terms& terms, const displays::DisplayList& displays) {
  ps::Welcome welcome;
  welcome.permission = terms.control ? ps::AccessPermission::Control : ps::AccessPermission::ViewOnly;
  welcome.codec = std::string(ps::kCodecH264);
  welcome.displays = displays.wire_displays();
  // Takes the gate's state rather than the sharer's wish, so the Welcome does not promise a
  // clipboard that the gate keeps shut.
  welcome.clipboard = terms.gate.is_open();
  welcome.shown_display = displays.shown;
  return welcome;
}

Terms viewer_terms(const ps::Welcome& welcome, std::uint32_t sharer_minor) {
  // Any permission other than Control counts as view only.
  const bool control = welcome.permission == ps::AccessPermission::Control;
  // Mirrors sharer_terms with the sharer's minor version in place of the viewer's; a change to one
  // rule has to be made in both, or the two sides will disagree.
  return Terms{control,
               clipboard::ClipboardGate(control, sharer_minor >= clipboard::kClipboardMinor, welcome.clipboard),
               sharer_minor >= ps::kMinorForFiles};
}

std::uint64_t file_limit(const protocol_rendezvous::SessionGrant& grant) {
  return protocol_rendezvous::per_file_limit(grant.max_file_bytes);
}

}  // namespace nivor::session::flow
