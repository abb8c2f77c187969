/*
 * Tells the shell when the keyboard's active layout group changes on an X server. make_xkb_watch
 * opens its own connection, negotiates XKB and asks for group changes only; any step that fails is
 * logged and gives a null pointer. After that the Qt event loop drives the watch: a readable
 * socket leads to drain(), which empties the queue and emits changed() at most once per run.
 */
#include <QSocketNotifier>

#include <xcb/xcb.h>
// xkb.h names a member `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include "nivor/base/log.h"
#include "nivor/shell/notices.h"

namespace nivor::shell {

namespace {

struct ConnectionDeleter {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

class XkbWatch final : public KeyboardWatch {
 public:
  XkbWatch(Connection connection, std::uint8_t event_base)
      : connection_(std::move(connection)),
        event_base_(event_base),
        notifier_(xcb_get_file_descriptor(connection_.get()), QSocketNotifier::Read) {
    connect(&notifier_, &QSocketNotifier::activated, this, [this] { drain(); });
  }

 private:
  void drain() {
    bool group_changed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_.get())) {
      // The top bit marks events sent by another client, so it is masked off: with a base of 85,
      // both 85 and 213 match.
      if ((event->response_type & 0x7f) == event_base_) {
        const auto* xkb = reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event);
        // All XKB events share one event code; xkbType tells them apart.
        if (xkb->xkbType == XCB_XKB_STATE_NOTIFY && (xkb->changed & XCB_XKB_STATE_PART_GROUP_STATE)) {
          group_changed = true;
        }
      }
      // xcb hands over each event as malloc'ed memory.
      free(event);
    }
    // A broken connection keeps its socket readable, so the notifier would fire without end if it
    // stayed enabled.
    if (xcb_connection_has_error(connection_.get())) {
      log::warning("Nivor: the keyboard watch lost its X connection");
      notifier_.setEnabled(false);
      return;
    }
    if (group_changed) emit changed();
  }

  // Declared before the notifier, which needs its descriptor at construction and must be gone
  // before the deleter closes it.
  Connection connection_;
  std::uint8_t event_base_;
  QSocketNotifier notifier_;
};

}  // namespace

std::unique_ptr<KeyboardWatch> make_xkb_watch(const QString& display) {
  const QByteArray name = display.toLocal8Bit();
  Connection connection(xcb_connect(name.isEmpty() ? nullptr : name.constData(), nullptr));
  if (xcb_connection_has_error(connection.get())) {
    log::warning("Nivor: no X display for the keyboard watch");
    return nullptr;
  }
  // This reply belongs to the connection and must not be freed.
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection.get(), &xcb_xkb_id);
  if (extension == nullptr || !extension->present) {
    log::warning("Nivor: the X server has no XKB");
    return nullptr;
  }
  // The server expects this version request before any other XKB request from a client.
  std::unique_ptr<xcb_xkb_use_extension_reply_t, decltype(&free)> use(
      xcb_xkb_use_extension_reply(connection.get(), xcb_xkb_use_extension(connection.get(), 1, 0), nullptr), &free);
  if (!use || !use->supported) {
    log::warning("Nivor: XKB 1.0 is not supported");
    return nullptr;
  }
  const std::uint16_t state_parts = XCB_XKB_STATE_PART_GROUP_STATE;
  xcb_xkb_select_events_details_t details{};
  details.affectState = state_parts;
  details.stateDetails = state_parts;
  // The two zeros after the event type clear nothing and select no event in full, so `details`
  // decides which state parts are reported.
  xcb_void_cookie_t cookie = xcb_xkb_select_events_aux_checked(
      connection.get(), XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_EVENT_TYPE_STATE_NOTIFY, 0, XCB_XKB_EVENT_TYPE_STATE_NOTIFY,
      0, 0, &details);
  if (xcb_generic_error_t* error = xcb_request_check(connection.get(), cookie)) {
    free(error);
    log::warning("Nivor: selecting XKB state events failed");
    return nullptr;
  }
  const std::uint8_t base = extension->first_event;
  return std::make_unique<XkbWatch>(std::move(connection), base);
}

}  // namespace nivor::shell
