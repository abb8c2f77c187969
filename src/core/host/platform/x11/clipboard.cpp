// The CLIPBOARD selection over X11. One thread owns a hidden window and its
// own connection: it serves other programs' requests while we own the
// selection, reads theirs (UTF8_STRING, INCR transfers up to the limit), and
// counts owner changes reported by XFixes. Callers hand it jobs and wait for
// each with a time limit.
//
// A read waits for the owner without holding the thread: its request is
// stamped with a server time and a property of its own, the answer is
// matched to both, and other jobs run meanwhile. A property whose read gave
// up stays unused for a while, so a late answer cannot land in a newer read.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <array>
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
// The thread looks at its stop flag and its reads' deadlines at least this
// often.
constexpr std::chrono::milliseconds kStopCheck{100};
// Reads waiting for owners at once; one more is refused.
constexpr std::size_t kReadSlots = 8;
// How long the property of a read that gave up is kept from new reads, for
// the owner's late answer.
constexpr std::chrono::seconds kLateAnswerWait{30};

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
    close();
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  void close() override {
    std::lock_guard lock(close_mutex_);
    stop_.store(true);
    wake();
    if (thread_.joinable()) thread_.join();
  }

  std::optional<std::string> read_text() override {
    return submit<std::optional<std::string>>([this](ReadPromise answer) { start_read(std::move(answer)); },
                                              kClipboardTimeout + kJobMargin)
        .value_or(std::nullopt);
  }

  bool write_text(std::string_view text) override {
    if (text.size() > kClipboardLimit) return false;
    std::string copy(text);
    return submit<bool>(
               [this, copy = std::move(copy)](std::shared_ptr<std::promise<bool>> answer) mutable {
                 answer->set_value(write_job(std::move(copy)));
               },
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

    std::vector<std::string> names = {"CLIPBOARD", "UTF8_STRING", "TARGETS", "INCR", "TEXT", "NIVOR_CLIPBOARD",
                                      "TIMESTAMP"};
    for (std::size_t i = 0; i < kReadSlots; ++i) names.push_back("NIVOR_CLIPBOARD_" + std::to_string(i));
    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (const std::string& name : names) {
      cookies.push_back(xcb_intern_atom(c(), 0, static_cast<std::uint16_t>(name.size()), name.c_str()));
    }
    std::vector<xcb_atom_t> atoms(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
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
    for (std::size_t i = 0; i < kReadSlots; ++i) reads_[i].property = atoms[7 + i];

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

  using ReadPromise = std::shared_ptr<std::promise<std::optional<std::string>>>;

  // Runs `job` on the thread with a promise it (or a later step) keeps.
  template <class T, class F>
  std::optional<T> submit(F job, std::chrono::milliseconds bound) {
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> result = promise->get_future();
    {
      std::lock_guard lock(jobs_mutex_);
      if (stop_.load()) return std::nullopt;
      jobs_.push_back([promise, job = std::move(job)]() mutable { job(std::move(promise)); });
    }
    wake();
    if (result.wait_for(bound) != std::future_status::ready) return std::nullopt;
    try {
      return result.get();
    } catch (const std::future_error&) {
      return std::nullopt;  // the thread ended before answering
    }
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
      expire_reads();
    }
    // Reads still waiting get none; jobs left behind are dropped, and their
    // callers get none as well.
    for (Read& read : reads_) {
      if (read.answer) finish(read, std::nullopt);
    }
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
      if (notify->state == XCB_PROPERTY_NEW_VALUE && notify->window == window_) next_read_chunk(notify->atom);
    } else if (type == XCB_SELECTION_NOTIFY) {
      answered(*reinterpret_cast<xcb_selection_notify_event_t*>(event));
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

  // One read waiting for the owner, in the slot of its property.
  struct Read {
    xcb_atom_t property = 0;
    ReadPromise answer;  // none: the slot is free or waits out a late answer
    xcb_timestamp_t time = 0;
    xcb_atom_t target = 0;
    bool incr = false;
    bool too_large = false;
    std::string data;
    std::chrono::steady_clock::time_point deadline;
    bool gave_up = false;  // its answer may still come, until reserved_until
    std::chrono::steady_clock::time_point reserved_until;

    bool free(std::chrono::steady_clock::time_point now) const { return !answer && (!gave_up || reserved_until <= now); }
  };

  void start_read(ReadPromise answer) {
    if (owned_) {
      answer->set_value(owned_);
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    const auto free = std::find_if(reads_.begin(), reads_.end(), [&](const Read& r) { return r.free(now); });
    if (free == reads_.end()) {
      answer->set_value(std::nullopt);
      return;
    }
    Read& read = *free;
    const auto deadline = now + kClipboardTimeout;
    std::optional<xcb_timestamp_t> time = server_time(std::min(deadline, now + kReplyTimeout));
    if (!time) {
      answer->set_value(std::nullopt);
      return;
    }
    read = Read{.property = read.property, .answer = std::move(answer), .time = *time, .target = utf8_,
                .deadline = deadline};
    request(read);
  }

  void request(const Read& read) {
    xcb_delete_property(c(), window_, read.property);
    xcb_convert_selection(c(), window_, clipboard_, read.target, read.property, read.time);
    xcb_flush(c());
  }

  void finish(Read& read, std::optional<std::string> text) {
    read.answer->set_value(std::move(text));
    read.answer.reset();
    read.data.clear();
  }

  // The owner's answer to one of our requests: the read with its time,
  // target and property. An answer to a read that gave up is dropped.
  void answered(const xcb_selection_notify_event_t& notify) {
    if (notify.requestor != window_ || notify.selection != clipboard_) return;
    const auto it = std::find_if(reads_.begin(), reads_.end(), [&](const Read& r) {
      const bool property = notify.property == r.property || notify.property == XCB_NONE;
      // Some owners stamp their answer with CurrentTime; the property then
      // tells the read.
      const bool time = notify.time == r.time || (notify.time == XCB_CURRENT_TIME && notify.property == r.property);
      return notify.target == r.target && property && time && (r.answer || r.gave_up);
    });
    if (it == reads_.end()) return;
    Read& read = *it;
    if (!read.answer) {
      // The late answer has come: the property is free again.
      xcb_delete_property(c(), window_, read.property);
      xcb_flush(c());
      read.gave_up = false;
      return;
    }
    if (read.incr) return;
    if (notify.property == XCB_NONE) {
      if (read.target != utf8_) return finish(read, std::nullopt);
      read.target = XCB_ATOM_STRING;
      request(read);
      return;
    }
    take_property(read);
  }

  // Reads and deletes the read's property: the whole text, or the start of
  // an INCR transfer (deleting the property asks for the first piece).
  void take_property(Read& read) {
    auto first = reply<xcb_get_property_reply_t>(
        c(), xcb_get_property(c(), 1, window_, read.property, XCB_GET_PROPERTY_TYPE_ANY, 0, kLongs),
        "reading the clipboard", kReplyTimeout);
    if (!first) return finish(read, std::nullopt);
    if ((*first)->type == incr_) {
      read.incr = true;
      return;
    }
    if ((*first)->bytes_after > 0) return finish(read, std::nullopt);  // beyond the limit
    if ((*first)->format != 8 ||
        ((*first)->type != read.target && (*first)->type != utf8_ && (*first)->type != XCB_ATOM_STRING)) {
      return finish(read, std::nullopt);
    }
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(first->get()));
    const int length = xcb_get_property_value_length(first->get());
    if (length < 0 || static_cast<std::size_t>(length) > kClipboardLimit) return finish(read, std::nullopt);
    read.data.assign(bytes, static_cast<std::size_t>(length));
    deliver(read);
  }

  void deliver(Read& read) {
    std::string data = std::move(read.data);
    if (read.target == XCB_ATOM_STRING) return finish(read, utf8_of_latin1(data));
    if (!is_utf8(data)) return finish(read, std::nullopt);
    finish(read, std::move(data));
  }

  // An INCR piece: each arrives as a new value, an empty one ends it.
  void next_read_chunk(xcb_atom_t property) {
    const auto it = std::find_if(reads_.begin(), reads_.end(),
                                 [&](const Read& r) { return r.answer && r.incr && r.property == property; });
    if (it == reads_.end()) return;
    Read& read = *it;
    auto chunk = reply<xcb_get_property_reply_t>(
        c(), xcb_get_property(c(), 1, window_, read.property, XCB_GET_PROPERTY_TYPE_ANY, 0, kLongs),
        "reading the clipboard", kReplyTimeout);
    if (!chunk) return finish(read, std::nullopt);
    const int length = xcb_get_property_value_length(chunk->get());
    if (length <= 0) {
      if (read.too_large) return finish(read, std::nullopt);
      return deliver(read);
    }
    // Past the limit the transfer is still drained, so the other program
    // is not left waiting, but the text is refused.
    if (read.too_large || (*chunk)->bytes_after > 0 ||
        read.data.size() + static_cast<std::size_t>(length) > kClipboardLimit) {
      read.too_large = true;
      read.data.clear();
      return;
    }
    read.data.append(static_cast<const char*>(xcb_get_property_value(chunk->get())), static_cast<std::size_t>(length));
  }

  // Reads past their deadline answer none; their property waits for the
  // late answer.
  void expire_reads() {
    const auto now = std::chrono::steady_clock::now();
    for (Read& read : reads_) {
      if (!read.answer || now < read.deadline) continue;
      finish(read, std::nullopt);
      read.gave_up = true;
      read.reserved_until = now + kLateAnswerWait;
    }
  }

  // A property read asks for at most this many 32-bit units: the limit and
  // one more byte, to tell a text over the limit.
  static constexpr std::uint32_t kLongs = static_cast<std::uint32_t>(kClipboardLimit / 4 + 1);

  ConnectionPtr connection_;
  xcb_screen_t* screen_;
  std::mutex close_mutex_;  // held over the join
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
  std::array<Read, kReadSlots> reads_;
};

}  // namespace

std::expected<std::unique_ptr<Clipboard>, HostError> open_clipboard(std::string display) {
  return X11Clipboard::open(display);
}

}  // namespace nivor::host::x11
