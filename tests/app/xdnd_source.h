/*
 * Plays the source's half of the protocol with one small window that owns the drag selection and
 * sends the enter, position and drop messages. The target's answers and its requests for the file
 * list arrive on the same connection, so wait_for serves the data while it waits for the next
 * answer. Everything runs inside the blocking call to drop, on the caller's thread.
 */
#pragma once

// A drag of local files from a client of our own onto another client's
// window, over the X drag-and-drop protocol (XDND 5): what dropping files
// from a file manager does.

#include <poll.h>
#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace nivor::app_testing {

// One protocol answer (status, the data request, finished) to arrive.
inline constexpr std::chrono::milliseconds kXdndStepWait{10000};

class XdndSource {
 public:
  explicit XdndSource(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    // xcb_connect returns a connection object even on failure, so the error state has to be asked
    // for rather than testing for null.
    if (xcb_connection_has_error(c_)) throw std::runtime_error("no X server at " + display);
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    // Never mapped: it serves only as the source's identity, the selection's owner and the address
    // for the target's answers.
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen_->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    const std::pair<const char*, xcb_atom_t*> atoms[] = {{"XdndAware", &aware_},       {"XdndSelection", &selection_},
                                                         {"XdndEnter", &enter_},       {"XdndPosition", &position_},
                                                         {"XdndStatus", &status_},     {"XdndDrop", &drop_},
                                                         {"XdndFinished", &finished_}, {"XdndLeave", &leave_},
                                                         {"XdndActionCopy", &copy_},   {"text/uri-list", &uri_list_}};
    for (const auto& [name, atom] : atoms) *atom = intern(name);
  }
  ~XdndSource() { xcb_disconnect(c_); }
  // The destructor closes the connection, so a copy would close it twice.
  XdndSource(const XdndSource&) = delete;
  XdndSource& operator=(const XdndSource&) = delete;

  // Drags `uris` ("file:///…") onto `target` at root position (x, y) and
  // drops them. Whether the target took the drop; throws when a step of the
  // protocol gets no answer.
  bool drop(xcb_window_t target, int x, int y, const std::vector<std::string>& uris) {
    // The text/uri-list format ends every line with CR LF. The list is complete before the first
    // message goes out, as the target may ask for it from then on.
    for (const auto& u : uris) data_ += u + "\r\n";
    // The server routes requests for the selection to its owner, so ownership must come before the
    // target hears of the drag.
    xcb_set_selection_owner(c_, window_, selection_, XCB_CURRENT_TIME);
    // The top byte is the protocol version, 5. The lowest bit stays 0, which says that the offered
    // types, at most three, are all in this message.
    send(target, enter_, {window_, 5u << 24, uri_list_, 0, 0});
    // The root position is packed with x in the high half: (400, 300) becomes 0x0190012C. Both
    // must lie between 0 and 65535.
    send(target, position_, {window_, 0, (std::uint32_t(x) << 16) | std::uint32_t(y), XCB_CURRENT_TIME, copy_});
    const auto status = wait_for(status_);
    // Bit 0 says whether the target would accept a drop here. After a refusal, leave ends the drag
    // on its side too.
    if (!(status.data.data32[1] & 1)) {
      send(target, leave_, {window_, 0, 0, 0, 0});
      return false;
    }
    send(target, drop_, {window_, 0, XCB_CURRENT_TIME, 0, 0});
    const auto finished = wait_for(finished_);
    return (finished.data.data32[1] & 1) != 0;
  }

  // The first of `candidates` that takes drops.
  xcb_window_t aware_window(const std::vector<xcb_window_t>& candidates) {
    for (xcb_window_t w : candidates) {
      // Asking for one 32-bit unit is enough to see whether the property exists. A null reply, as
      // for a window that has gone, counts as not aware.
      auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, aware_, XCB_ATOM_ATOM, 0, 1), nullptr);
      const bool aware = r && xcb_get_property_value_length(r) > 0;
      std::free(r);
      if (aware) return w;
    }
    return 0;
  }

 private:
  xcb_atom_t intern(const char* name) {
    auto* r =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : 0;
    std::free(r);
    return atom;
  }

  void send(xcb_window_t target, xcb_atom_t type, std::array<std::uint32_t, 5> data) {
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = target;
    e.type = type;
    std::memcpy(e.data.data32, data.data(), sizeof e.data.data32);
    // With an empty event mask the message goes to the client that created the target window.
    xcb_send_event(c_, 0, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
    xcb_flush(c_);
  }

  // Serves requests for the dragged data until a message of `type` comes.
  xcb_client_message_event_t wait_for(xcb_atom_t type) {
    const auto deadline = std::chrono::steady_clock::now() + kXdndStepWait;
    for (;;) {
      // Empties xcb's own queue before sleeping, because poll sees only the socket and would not
      // wake for events already read from it.
      while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
        // Drops the top bit, which marks events sent by another client, as the target's answers
        // are.
        const std::uint8_t kind = e->response_type & 0x7F;
        if (kind == XCB_SELECTION_REQUEST) {
          answer(*reinterpret_cast<xcb_selection_request_event_t*>(e));
        } else if (kind == XCB_CLIENT_MESSAGE) {
          const auto message = *reinterpret_cast<xcb_client_message_event_t*>(e);
          if (message.type == type) {
            std::free(e);
            return message;
          }
        }
        std::free(e);
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) throw std::runtime_error("the drop target did not answer");
      // Sleeps no longer than what is left of the one deadline, so serving requests does not
      // extend it.
      pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(left));
    }
  }

  void answer(const xcb_selection_request_event_t& request) {
    xcb_selection_notify_event_t reply{};
    reply.response_type = XCB_SELECTION_NOTIFY;
    reply.time = request.time;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    // A refusal is answered too, with no property, so the requestor is not left waiting.
    reply.property = XCB_NONE;
    if (request.selection == selection_ && request.target == uri_list_ && request.property != XCB_NONE) {
      // The data has to be in place before the notify event, which tells the requestor to read it.
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, request.property, uri_list_, 8,
                          static_cast<std::uint32_t>(data_.size()), data_.data());
      reply.property = request.property;
    }
    xcb_send_event(c_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&reply));
    xcb_flush(c_);
  }

  xcb_connection_t* c_;
  xcb_screen_t* screen_ = nullptr;
  xcb_window_t window_ = 0;
  std::string data_;
  xcb_atom_t aware_ = 0, selection_ = 0, enter_ = 0, position_ = 0, status_ = 0, drop_ = 0, finished_ = 0, leave_ = 0,
             copy_ = 0, uri_list_ = 0;
};

}  // namespace nivor::app_testing
