#pragma once

// Every bound of the share flows in one place: the waits on the peer, the
// rendezvous service and the media path, and the timers of the media race.
// Tests pass shorter ones through FlowBounds; the defaults are the product's.

#include <chrono>

namespace nivor::session::flow {

using namespace std::chrono_literals;

// Waiting share: one pairing exchange with a viewer, and then each of the
// viewer's two sealed messages (Hello, AccessRequest). A viewer that stalls
// past it is dropped and the share goes on waiting.
inline constexpr std::chrono::milliseconds kPairingStepTimeout = 30s;
// Waiting share: each pairing message of a viewer. An honest viewer sends
// each at once, so a join that stalls before it knows the secret holds the
// viewers behind it no longer than this (twice this at most).
inline constexpr std::chrono::milliseconds kPairingMessageTimeout = 4s;
// Sharer: from ApproveAccess to the service's SessionGrant.
inline constexpr std::chrono::milliseconds kGrantTimeout = 30s;
// Viewer: from the control channel's opening to the sharer's Welcome.
inline constexpr std::chrono::milliseconds kWelcomeTimeout = 30s;
// Sharer: from Welcome to the viewer's FirstFrameShown.
inline constexpr std::chrono::milliseconds kFirstFrameTimeout = 30s;
// Either side: handing Close to the control stream when ending.
inline constexpr std::chrono::milliseconds kCloseSendTimeout = 1s;
// Either side, after Close: how long the media path stays open for the
// peer to take it (over a lossy path it may need resending) and hang up.
inline constexpr std::chrono::milliseconds kCloseLinger = 1s;
// After one way of learning of the end carried no reason, how long the
// other may still give one.
inline constexpr std::chrono::milliseconds kEndGrace = 300ms;

// Media set-up.
inline constexpr std::chrono::milliseconds kCandidateExchange = 1500ms;
inline constexpr std::chrono::milliseconds kPunchInterval = 200ms;
inline constexpr std::chrono::milliseconds kRelayQuicDelay = 1s;
inline constexpr std::chrono::milliseconds kWssDelay = 2s;
inline constexpr std::chrono::milliseconds kMediaRace = 20s;

struct FlowBounds {
  std::chrono::milliseconds pairing_step = kPairingStepTimeout;
  std::chrono::milliseconds pairing_message = kPairingMessageTimeout;
  std::chrono::milliseconds grant = kGrantTimeout;
  std::chrono::milliseconds welcome = kWelcomeTimeout;
  std::chrono::milliseconds first_frame = kFirstFrameTimeout;
  std::chrono::milliseconds close_send = kCloseSendTimeout;
  std::chrono::milliseconds close_linger = kCloseLinger;
  std::chrono::milliseconds end_grace = kEndGrace;
  std::chrono::milliseconds candidate_exchange = kCandidateExchange;
  std::chrono::milliseconds punch_interval = kPunchInterval;
  std::chrono::milliseconds relay_quic_delay = kRelayQuicDelay;
  std::chrono::milliseconds wss_delay = kWssDelay;
  std::chrono::milliseconds media_race = kMediaRace;
};

}  // namespace nivor::session::flow
