// The CLIPBOARD selection over X11. One thread owns a hidden window and its
// own connection: it serves other programs' requests while we own the
// selection, reads theirs (UTF8_STRING, INCR transfers up to the limit), and
// counts owner changes reported by XFixes. Callers hand it jobs and wait for
// each with a time limit.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "nivor/base/utf8.h"
#include "nivor/host/x11.h"
#include "xcb_util.h"

namespace nivor::host::x11 {

namespace {

// How long a caller waits for the thread beyond the transfer's own limit.
constexpr std::chrono::milliseconds kJobMargin{1000};
// Texts above this go to other programs in pieces of this size.
constexpr std::size_t kIncrChunk = 256 * 1024;
// Pieced transfers served at once.
constexpr std::size_t kMostTransfers = 16;
// The thread looks at its stop flag at least this often.
constexpr std::chrono::milliseconds kStopCheck{100};

std::string latin1_of(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
    } else if ((b & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      const unsigned cp = ((b & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F);
      out.push_back(cp <= 0xFF ? static_cast<char>(cp) : '?');
      i += 2;
    } else {
      out.push_back('?');
      ++i;
      while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

std::string utf8_of_latin1(std::string_view latin1) {
  std::string out;
  for (char ch : latin1) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

class X11Clipboard final : public Clipboard {
 public:
  static std::expected<std::unique_ptr<Clipboard>, HostError> open(const std::string& display) {
    auto connected = connect(display);
    if (!connected) return std::unexpected(connected.error());
    auto board = std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(*connected)));
    if (auto ready = board->prepare(); !ready) return std::unexpected(ready.error());
    board->thread_ = std::thread([raw = board.get()] { raw->run(); });
    return std::unique_ptr<Clipboard>(std::move(board));
  }

  ~X11Clipboard() override {
    stop_.store(true);
    wake();
    if (thread_.joinable()) thread_.join();
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  std::optional<std::string> read_text() override {
    return submit<std::optional<std::string>>([this] { return read_job(); }, kClipboardTimeout + kJobMargin)
        .value_or(std::nullopt);
  }

  bool write_text(std::string_view text) override {
    if (text.size() > kClipboardLimit) return false;
    std::string copy(text);
    return submit<bool>([this, copy = std::move(copy)]() mutable { return write_job(std::move(copy)); },
                        kReplyTimeout * 3 + kJobMargin)
        .value_or(false);
  }

  std::int64_t change_count() override { return changes_.load(); }

 private:
  explicit X11Clipboard(Connected connected)
      : connection_(std::move(connected.connection)), screen_(connected.screen) {}

  xcb_connection_t* c() const { return connection_.get(); }

  std::expected<void, HostError> prepare() {
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd_ < 0) return std::unexpected(HostError::failed("making the clipboard's wake-up", errno));
    const auto* fixes = xcb_get_extension_data(c(), &xcb_xfixes_id);
    if (!fixes || !fixes->present) return std::unexpected(HostError("the X server has no XFixes"));
    auto version = reply<xcb_xfixes_query_version_reply_t>(c(), xcb_xfixes_query_version(c(), 5, 0), "asking XFixes",
                                                           kReplyTimeout);
    if (!version) return std::unexpected(version.error());
    fixes_event_ = fixes->first_event;

    const char* names[] = {"CLIPBOARD", "UTF8_STRING", "TARGETS", "INCR", "TEXT", "NIVOR_CLIPBOARD", "TIMESTAMP"};
    xcb_intern_atom_cookie_t cookies[7];
    for (int i = 0; i < 7; ++i) {
      cookies[i] = xcb_intern_atom(c(), 0, static_cast<std::uint16_t>(std::strlen(names[i])), names[i]);
    }
    xcb_atom_t atoms[7];
    for (int i = 0; i < 7; ++i) {
      auto answer = reply<xcb_intern_atom_reply_t>(c(), cookies[i], "naming an atom", kReplyTimeout);
      if (!answer) return std::unexpected(answer.error());
      atoms[i] = (*answer)->atom;
    }
    clipboard_ = atoms[0];
    utf8_ = atoms[1];
    targets_ = atoms[2];
    incr_ = atoms[3];
    text_ = atoms[4];
    property_ = atoms[5];
    timestamp_ = atoms[6];

    window_ = xcb_generate_id(c());
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c(), XCB_COPY_FROM_PARENT, window_, screen_->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    xcb_xfixes_select_selection_input(c(), window_, clipboard_,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    if (!sync(c(), kReplyTimeout)) return std::unexpected(no_answer());
    return {};
  }

  template <class T, class F>
  std::optional<T> submit(F job, std::chrono::milliseconds bound) {
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> result = promise->get_future();
    {
      std::lock_guard lock(jobs_mutex_);
      if (stop_.load()) return std::nullopt;
      jobs_.push_back([promise, job = std::move(job)]() mutable { promise->set_value(job()); });
    }
    wake();
    if (result.wait_for(bound) != std::future_status::ready) return std::nullopt;
    return result.get();
  }

  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
  }

  void run() {
    while (!stop_.load() && !xcb_connection_has_error(c())) {
      pollfd fds[2] = {{xcb_get_file_descriptor(c()), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      ::poll(fds, 2, static_cast<int>(kStopCheck.count()));
      std::uint64_t count = 0;
      [[maybe_unused]] const auto read = ::read(wake_fd_, &count, sizeof count);
      while (xcb_generic_event_t* event = xcb_poll_for_event(c())) {
        handle(event);
        std::free(event);
      }
      std::deque<std::function<void()>> jobs;
      {
        std::lock_guard lock(jobs_mutex_);
        jobs.swap(jobs_);
      }
      for (auto& job : jobs) job();
      expire_transfers();
    }
    // Jobs left behind are dropped; their callers stop waiting by time.
    std::lock_guard lock(jobs_mutex_);
    jobs_.clear();
  }

  // Events that need no waiting job: requests for our text, losing the
  // selection and owner changes.
  void handle(xcb_generic_event_t* event) {
    const std::uint8_t type = event->response_type & 0x7F;
    if (type == fixes_event_ + XCB_XFIXES_SELECTION_NOTIFY) {
      const auto* notify = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event);
      // Our own taking of the selection was counted when it was made.
      if (notify->owner != window_ || notify->subtype != XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER) {
        changes_.fetch_add(1);
      }
    } else if (type == XCB_PROPERTY_NOTIFY) {
      const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
      if (notify->state == XCB_PROPERTY_DELETE) next_incr_chunk(notify->window, notify->atom);
    } else if (type == XCB_SELECTION_CLEAR) {
      owned_.reset();
    } else if (type == XCB_SELECTION_REQUEST) {
      serve(*reinterpret_cast<xcb_selection_request_event_t*>(event));
    }
  }

  void serve(const xcb_selection_request_event_t& request) {
    xcb_atom_t property = request.property == XCB_NONE ? request.target : request.property;
    bool ok = false;
    if (owned_ && request.selection == clipboard_) {
      if (request.target == targets_) {
        const xcb_atom_t offered[] = {targets_, utf8_, text_, XCB_ATOM_STRING, timestamp_};
        xcb_change_property(c(), XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32, 5, offered);
        ok = true;
      } else if (request.target == timestamp_) {
        xcb_change_property(c(), XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_INTEGER, 32, 1,
                            &owned_at_);
        ok = true;
      } else if (request.target == utf8_ || request.target == text_ || request.target == XCB_ATOM_STRING) {
        const bool latin1 = request.target == XCB_ATOM_STRING;
        const std::string data = latin1 ? latin1_of(*owned_) : *owned_;
        const xcb_atom_t type = latin1 ? static_cast<xcb_atom_t>(XCB_ATOM_STRING) : utf8_;
        if (data.size() <= kIncrChunk) {
          xcb_change_property(c(), XCB_PROP_MODE_REPLACE, request.requestor, property, type, 8,
                              static_cast<std::uint32_t>(data.size()), data.data());
          ok = true;
        } else {
          ok = begin_incr(request.requestor, property, type, data);
        }
      }
    }
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = ok ? property : XCB_NONE;
    xcb_send_event(c(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
    xcb_flush(c());
  }

  // A text larger than one chunk goes in pieces: the INCR property tells its
  // size, and every time the requestor deletes the property the next piece
  // is put there; an empty piece ends it.
  struct Outgoing {
    xcb_window_t requestor = 0;
    xcb_atom_t property = 0;
    xcb_atom_t type = 0;
    std::string data;
    std::size_t sent = 0;
    bool finished = false;  // the empty piece has been put
    std::chrono::steady_clock::time_point deadline;
  };

  bool begin_incr(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type, std::string data) {
    if (outgoing_.size() >= kMostTransfers) return false;
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c(), requestor, XCB_CW_EVENT_MASK, &events);
    const auto size = static_cast<std::uint32_t>(data.size());
    xcb_change_property(c(), XCB_PROP_MODE_REPLACE, requestor, property, incr_, 32, 1, &size);
    outgoing_.push_back(Outgoing{requestor, property, type, std::move(data), 0, false,
                                 std::chrono::steady_clock::now() + kClipboardTimeout});
    return true;
  }

  void next_incr_chunk(xcb_window_t window, xcb_atom_t property) {
    for (auto it = outgoing_.begin(); it != outgoing_.end(); ++it) {
      if (it->requestor != window || it->property != property) continue;
      if (it->finished) {
        end_incr(it);
        return;
      }
      const std::size_t length = std::min(kIncrChunk, it->data.size() - it->sent);
      xcb_change_property(c(), XCB_PROP_MODE_REPLACE, window, property, it->type, 8,
                          static_cast<std::uint32_t>(length), it->data.data() + it->sent);
      it->sent += length;
      it->finished = length == 0;
      xcb_flush(c());
      return;
    }
  }

  void end_incr(std::vector<Outgoing>::iterator it) {
    const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(c(), it->requestor, XCB_CW_EVENT_MASK, &none);
    xcb_flush(c());
    outgoing_.erase(it);
  }

  // Transfers whose requestor stopped taking pieces are given up.
  void expire_transfers() {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = outgoing_.begin(); it != outgoing_.end();) {
      if (now < it->deadline) {
        ++it;
        continue;
      }
      end_incr(it);
      it = outgoing_.begin();
    }
  }

  // Waits for an event that `wanted` accepts, handling every other event on
  // the way; none when the deadline passed or the connection broke.
  template <class Wanted>
  Owned<xcb_generic_event_t> wait_event(Wanted wanted, std::chrono::steady_clock::time_point deadline) {
    xcb_flush(c());
    for (;;) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(c())) {
        if (wanted(event)) return Owned<xcb_generic_event_t>(event);
        handle(event);
        std::free(event);
      }
      if (xcb_connection_has_error(c())) return nullptr;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return nullptr;
      wait_readable(c(), left);
    }
  }

  // A server time stamp, taken from a property change on our window.
  std::optional<xcb_timestamp_t> server_time(std::chrono::steady_clock::time_point deadline) {
    xcb_change_property(c(), XCB_PROP_MODE_APPEND, window_, property_, XCB_ATOM_STRING, 8, 0, nullptr);
    auto event = wait_event(
        [&](xcb_generic_event_t* e) {
          if ((e->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
          const auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
          return p->window == window_ && p->atom == property_;
        },
        deadline);
    if (!event) return std::nullopt;
    return reinterpret_cast<xcb_property_notify_event_t*>(event.get())->time;
  }

  bool write_job(std::string text) {
    const auto deadline = std::chrono::steady_clock::now() + kReplyTimeout;
    std::optional<xcb_timestamp_t> now = server_time(deadline);
    if (!now) return false;
    xcb_set_selection_owner(c(), window_, clipboard_, *now);
    auto owner = reply<xcb_get_selection_owner_reply_t>(c(), xcb_get_selection_owner(c(), clipboard_),
                                                        "reading the clipboard's owner", kReplyTimeout);
    if (!owner || (*owner)->owner != window_) return false;
    owned_ = std::move(text);
    owned_at_ = *now;
    changes_.fetch_add(1);
    return true;
  }

  std::optional<std::string> read_job() {
    if (owned_) return owned_;
    const auto deadline = std::chrono::steady_clock::now() + kClipboardTimeout;
    for (xcb_atom_t target : {utf8_, static_cast<xcb_atom_t>(XCB_ATOM_STRING)}) {
      xcb_delete_property(c(), window_, property_);
      xcb_convert_selection(c(), window_, clipboard_, target, property_, XCB_CURRENT_TIME);
      auto event = wait_event(
          [&](xcb_generic_event_t* e) {
            if ((e->response_type & 0x7F) != XCB_SELECTION_NOTIFY) return false;
            return reinterpret_cast<xcb_selection_notify_event_t*>(e)->requestor == window_;
          },
          deadline);
      if (!event) return std::nullopt;
      const auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event.get());
      if (notify->property == XCB_NONE) continue;
      std::optional<std::string> data = take_property(target, deadline);
      if (!data) return std::nullopt;
      if (target == XCB_ATOM_STRING) return utf8_of_latin1(*data);
      if (!is_utf8(*data)) return std::nullopt;
      return data;
    }
    return std::nullopt;
  }

  // Reads and deletes our property; follows an INCR transfer to its end.
  std::optional<std::string> take_property(xcb_atom_t target, std::chrono::steady_clock::time_point deadline) {
    const std::uint32_t longs = static_cast<std::uint32_t>(kClipboardLimit / 4 + 1);
    auto first = reply<xcb_get_property_reply_t>(
        c(), xcb_get_property(c(), 1, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, longs),
        "reading the clipboard", kReplyTimeout);
    if (!first) return std::nullopt;
    if ((*first)->type != incr_) {
      if ((*first)->bytes_after > 0) return std::nullopt;  // beyond the limit
      if ((*first)->format != 8 || ((*first)->type != target && (*first)->type != utf8_ &&
                                    (*first)->type != XCB_ATOM_STRING)) {
        return std::nullopt;
      }
      const auto* bytes = static_cast<const char*>(xcb_get_property_value(first->get()));
      const int length = xcb_get_property_value_length(first->get());
      if (length < 0 || static_cast<std::size_t>(length) > kClipboardLimit) return std::nullopt;
      return std::string(bytes, static_cast<std::size_t>(length));
    }
    // INCR: deleting the property (done by the read above) asks for the
    // first chunk; each chunk arrives as a new value, an empty one ends it.
    std::string data;
    bool too_large = false;
    for (;;) {
      auto event = wait_event(
          [&](xcb_generic_event_t* e) {
            if ((e->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
            const auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
            return p->window == window_ && p->atom == property_ && p->state == XCB_PROPERTY_NEW_VALUE;
          },
          deadline);
      if (!event) return std::nullopt;
      auto chunk = reply<xcb_get_property_reply_t>(
          c(), xcb_get_property(c(), 1, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, longs),
          "reading the clipboard", kReplyTimeout);
      if (!chunk) return std::nullopt;
      const int length = xcb_get_property_value_length(chunk->get());
      if (length <= 0) break;
      // Past the limit the transfer is still drained, so the other program
      // is not left waiting, but the text is refused.
      if (too_large || (*chunk)->bytes_after > 0 ||
          data.size() + static_cast<std::size_t>(length) > kClipboardLimit) {
        too_large = true;
        data.clear();
        continue;
      }
      data.append(static_cast<const char*>(xcb_get_property_value(chunk->get())), static_cast<std::size_t>(length));
    }
    if (too_large) return std::nullopt;
    return data;
  }

  ConnectionPtr connection_;
  xcb_screen_t* screen_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex jobs_mutex_;
  std::deque<std::function<void()>> jobs_;
  int wake_fd_ = -1;
  std::atomic<std::int64_t> changes_{0};

  // Thread-only.
  std::uint8_t fixes_event_ = 0;
  xcb_window_t window_ = 0;
  xcb_atom_t clipboard_ = 0, utf8_ = 0, targets_ = 0, incr_ = 0, text_ = 0, property_ = 0, timestamp_ = 0;
  std::optional<std::string> owned_;
  xcb_timestamp_t owned_at_ = 0;
  std::vector<Outgoing> outgoing_;
};

}  // namespace

std::expected<std::unique_ptr<Clipboard>, HostError> open_clipboard(std::string display) {
  return X11Clipboard::open(display);
}

}  // namespace nivor::host::x11
