/*
 * Turns a VncError into a message for people, chosen by its kind; the kinds that carry a detail,
 * such as a refusal's reason or the list of offered methods, have it added to the text.
 */
#include "nivor/protocol_vnc/error.h"

namespace nivor::protocol_vnc {

std::string VncError::text() const {
  switch (kind) {
    case VncErrorKind::io:
      return "connection failed: " + detail;
    case VncErrorKind::not_rfb:
      return "the server does not speak RFB";
    case VncErrorKind::unsupported_version:
      return "the server's RFB version is not supported";
    case VncErrorKind::unsupported_security:
      return "the server offers no sign-in method we support (it offered " + detail + ")";
    case VncErrorKind::password_required:
      return "the server needs a password";
    case VncErrorKind::username_required:
      return "the server needs a user name and password";
    case VncErrorKind::sign_in_refused:
      return "sign-in refused: " + detail;
    case VncErrorKind::protocol:
      return "the server sent something we do not accept: " + detail;
  }
  // Reached only if kind holds a value outside the cases above.
  return "unknown failure";
}

}  // namespace nivor::protocol_vnc
