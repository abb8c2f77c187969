#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "nivor/protocol_rendezvous/enums.h"
#include "nivor/wire/message.h"

// Bodies with which the devices of one account see and ask each other.
namespace nivor::protocol_rendezvous {

struct WatchOwnDevices : wire::Message<WatchOwnDevices> {
  bool can_be_asked = false;

  static constexpr auto wire_schema() {
    return wire::schema("WatchOwnDevices",
                        wire::field(1, "can_be_asked", &WatchOwnDevices::can_be_asked));
  }
};

struct OwnDevicesOnline : wire::Message<OwnDevicesOnline> {
  std::vector<std::string> device_ids;  // in the service's order

  static constexpr auto wire_schema() {
    return wire::schema("OwnDevicesOnline",
                        wire::field(1, "device_ids", &OwnDevicesOnline::device_ids));
  }
};

struct AskOwnDevice : wire::Message<AskOwnDevice> {
  std::string device_id;

  static constexpr auto wire_schema() {
    return wire::schema("AskOwnDevice", wire::field(1, "device_id", &AskOwnDevice::device_id));
  }
};

struct OwnDeviceAsked : wire::Message<OwnDeviceAsked> {
  std::string ask_id;
  std::string from_device_id;

  static constexpr auto wire_schema() {
    return wire::schema("OwnDeviceAsked",
                        wire::field(1, "ask_id", &OwnDeviceAsked::ask_id),
                        wire::field(2, "from_device_id", &OwnDeviceAsked::from_device_id));
  }
};

struct DeclineOwnAsk : wire::Message<DeclineOwnAsk> {
  std::string ask_id;

  static constexpr auto wire_schema() {
    return wire::schema("DeclineOwnAsk", wire::field(1, "ask_id", &DeclineOwnAsk::ask_id));
  }
};

struct OwnDeviceShared : wire::Message<OwnDeviceShared> {
  std::string session_id;

  static constexpr auto wire_schema() {
    return wire::schema("OwnDeviceShared",
                        wire::field(1, "session_id", &OwnDeviceShared::session_id));
  }
};

struct OwnDeviceNotice : wire::Message<OwnDeviceNotice> {
  std::string entry_id;
  OwnDeviceNoticeKind kind{};  // open; read with read_notice_kind()
  std::string from_device_id;
  std::string to_device_id;

  static constexpr auto wire_schema() {
    return wire::schema("OwnDeviceNotice",
                        wire::field(1, "entry_id", &OwnDeviceNotice::entry_id),
                        wire::field(2, "kind", &OwnDeviceNotice::kind),
                        wire::field(3, "from_device_id", &OwnDeviceNotice::from_device_id),
                        wire::field(4, "to_device_id", &OwnDeviceNotice::to_device_id));
  }
};

// A received notice kind as the watch reads it: outside 0 to 4 it is Unspecified.
inline OwnDeviceNoticeKind read_notice_kind(OwnDeviceNoticeKind kind) {
  return known_or_unspecified(kind);
}

// The text the device services hand on for a notice kind: "unknown",
// "entered", "locked", "totp_locked" or "not_me" (a number outside the
// enumeration reads as "unknown").
std::string_view notice_kind_text(OwnDeviceNoticeKind kind);

}  // namespace nivor::protocol_rendezvous
