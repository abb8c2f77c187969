/*
 * Gives the text for a notice kind after passing it through read_notice_kind; Unspecified and
 * values without a case leave the switch and become "unknown".
 */
#include "nivor/protocol_rendezvous/own_device.h"

namespace nivor::protocol_rendezvous {

std::string_view notice_kind_text(OwnDeviceNoticeKind kind) {
  switch (read_notice_kind(kind)) {
    case OwnDeviceNoticeKind::Entered:
      return "entered";
    case OwnDeviceNoticeKind::Locked:
      return "locked";
    case OwnDeviceNoticeKind::TotpLocked:
      return "totp_locked";
    case OwnDeviceNoticeKind::NotMe:
      return "not_me";
    case OwnDeviceNoticeKind::Unspecified:
      break;
  }
  return "unknown";
}

}  // namespace nivor::protocol_rendezvous
