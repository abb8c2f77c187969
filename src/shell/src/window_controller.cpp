/*
 * Applies calls from the UI program, menu picks and close requests to the host window. A
 * full-screen change is asynchronous: toggle() marks it as under way, and full_screen_changed()
 * ends it, then applies the on/off wish and the client size held back meanwhile. Quitting during a
 * share first asks the UI program to stop, and the quit goes through on its comeBack call or when
 * quit_wait_ runs out.
 */
#include "nivor/shell/window_controller.h"

#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

#include "nivor/base/log.h"

namespace nivor::shell {

namespace {

const QString kWindowChannel = QStringLiteral("nivor/window");

// A missing key gives an invalid QVariant, so it reads as false; so does a number or a string,
// since nothing is converted.
bool bool_entry(const QVariantMap& map, const char* key) {
  const QVariant v = map.value(QString::fromLatin1(key));
  return v.metaType().id() == QMetaType::Bool && v.toBool();
}

}  // namespace

// At scale 1.5 a requested 1200x900 becomes 800x600, and a top margin of 30 makes the frame
// 800x630 before it is capped to the available area.
QRect client_frame(int width, int height, bool keep_centre, double scale, const QRect& current,
                   const QMargins& margins, const QRect& available) {
  const double s = scale > 0 ? scale : 1.0;
  const int content_width = static_cast<int>(std::lround(width / s));
  const int content_height = static_cast<int>(std::lround(height / s));
  const int frame_width =
      std::min(content_width + margins.left() + margins.right(), available.width());
  const int frame_height =
      std::min(content_height + margins.top() + margins.bottom(), available.height());
  int x = current.x();
  int y = current.y();
  // Without keep_centre the top-left corner stays put. With it, x 100 and width 400 growing to 800
  // give 100 + 200 - 400 = -100, which the clamp below brings back into the area.
  if (keep_centre) {
    x = current.x() + current.width() / 2 - frame_width / 2;
    y = current.y() + current.height() / 2 - frame_height / 2;
  }
  // The frame is no larger than the area by now, so the upper limit never falls below
  // available.x() and both edges fit.
  x = std::min(available.x() + available.width() - frame_width, std::max(x, available.x()));
  y = std::min(available.y() + available.height() - frame_height, std::max(y, available.y()));
  return {x, y, frame_width, frame_height};
}

WindowController::WindowController(WindowHost& window, ChannelHub& channels, SharingBar* bar,
                                   std::function<void()> quit_now)
    : window_(window), channels_(channels), bar_(bar), quit_now_(std::move(quit_now)) {
  transition_limit_.setSingleShot(true);
  transition_limit_.setInterval(kFullScreenTransitionLimit);
  connect(&transition_limit_, &QTimer::timeout, this, [this] {
    if (!moving_) return;
    log::warning("Nivor: the window manager did not report a full-screen change");
    // Carries on as if the report had come; otherwise moving_ would stay set and later requests
    // would only be stored.
    full_screen_changed();
  });
  quit_wait_.setSingleShot(true);
  // A coarse timer may fire 5 % early; the wait is a promise to the UI program.
  quit_wait_.setTimerType(Qt::PreciseTimer);
  quit_wait_.setInterval(kQuitWait);
  connect(&quit_wait_, &QTimer::timeout, this, [this] {
    if (quit_after_share_) finish_quit();
  });
}

// During full screen or a change to or from it the size is only remembered, and a later request
// replaces an earlier one.
void WindowController::set_client_size(int width, int height, bool keep_centre) {
  if (window_.full_screen() || moving_) {
    size_after_full_screen_ = Size{width, height, keep_centre};
    return;
  }
  const std::optional<QRect> available = window_.available_geometry();
  if (!available) return;
  window_.set_frame(
      client_frame(width, height, keep_centre, window_.scale(), window_.frame(), window_.frame_margins(), *available));
}

void WindowController::toggle() {
  // Set before the window is asked, so a report arriving inside the call clears the flag for good.
  moving_ = true;
  transition_limit_.start();
  window_.toggle_full_screen();
}

// While a change runs only the latest wish is kept: on followed by off leaves off, compared with
// the real state once the change ends.
void WindowController::set_full_screen(bool on) {
  if (moving_) {
    full_screen_wanted_ = on;
    return;
  }
  if (window_.full_screen() != on) toggle();
}

void WindowController::full_screen_changed() {
  moving_ = false;
  transition_limit_.stop();
  if (full_screen_wanted_) {
    const bool wanted = *std::exchange(full_screen_wanted_, std::nullopt);
    if (wanted != window_.full_screen()) toggle();
    // A new change has begun, so the held size must wait for its end.
    if (moving_) return;
  }
  if (window_.full_screen()) return;
  if (size_after_full_screen_) {
    const Size size = *std::exchange(size_after_full_screen_, std::nullopt);
    set_client_size(size.width, size.height, size.keep_centre);
  }
}

// Returns true when the quit has to wait for the UI program. False means nothing is shared or a
// wait already runs, which is why request_quit() checks for the wait itself first.
bool WindowController::stop_share_before_quitting() {
  if (bar_ == nullptr || !bar_->sharing_text()) return false;
  if (quit_after_share_) return false;
  quit_after_share_ = true;
  send_to_ui("sharingBarStop");
  quit_wait_.start();
  return true;
}

void WindowController::request_quit() {
  if (quit_after_share_) return;  // one quit already waits
  if (!stop_share_before_quitting()) quit_now_();
}

void WindowController::close() {
  const bool sharing = bar_ != nullptr && bar_->sharing_text();
  if (!status_item_ && !keep_running_ && !sharing) {
    // Hidden now, nothing would bring the window back or quit.
    log::info("Nivor: the window closed and no status item is shown; quitting");
    request_quit();
    return;
  }
  window_.hide();
}

void WindowController::finish_quit() {
  // Flag and timer are cleared before quit_now_, so the time limit cannot finish the same quit
  // again.
  quit_after_share_ = false;
  quit_wait_.stop();
  quit_now_();
}

void WindowController::send_to_ui(const char* method) {
  channels_.call(End::host, kWindowChannel, QString::fromLatin1(method));
}

void WindowController::menu_picked(MenuAction action) {
  switch (action) {
    case MenuAction::open: bring_to_front(); break;
    case MenuAction::clipboard: send_to_ui("sharingBarClipboard"); break;
    case MenuAction::send_files: send_to_ui("sharingBarSendFiles"); break;
    // Unlike a quit, this leaves quit_after_share_ unset, so a following comeBack shows the window
    // again.
    case MenuAction::stop: send_to_ui("sharingBarStop"); break;
    case MenuAction::quit: request_quit(); break;
    case MenuAction::none: break;
  }
}

// Each call is answered once: errors and comeBack return early, the other known methods reach the
// answer at the end.
void WindowController::handle(const QString& method, const QVariant& arguments, Responder responder) {
  if (method == QLatin1String("setClientSize")) {
    const QVariantList list = arguments.toList();
    // The size test comes before the element reads, so a short list is refused without being
    // indexed.
    const bool ok = arguments.metaType().id() == QMetaType::QVariantList && list.size() == 3 &&
                    list[0].metaType().id() == QMetaType::LongLong &&
                    list[1].metaType().id() == QMetaType::LongLong && list[2].metaType().id() == QMetaType::Bool;
    // 1 << 20 is 1048576, so an accepted side fits an int and the casts below lose nothing.
    constexpr qint64 kMaxSide = 1 << 20;
    if (!ok || list[0].toLongLong() <= 0 || list[1].toLongLong() <= 0 || list[0].toLongLong() > kMaxSide ||
        list[1].toLongLong() > kMaxSide) {
      responder.error(QStringLiteral("bad_arguments"), {}, arguments);
      return;
    }
    set_client_size(static_cast<int>(list[0].toLongLong()), static_cast<int>(list[1].toLongLong()),
                    list[2].toBool());
  } else if (method == QLatin1String("setFullScreen")) {
    set_full_screen(arguments.metaType().id() == QMetaType::Bool && arguments.toBool());
  } else if (method == QLatin1String("moveToBackground")) {
    if (bar_ != nullptr) {
      bar_->show(arguments.metaType().id() == QMetaType::QString ? arguments.toString() : QString());
      emit sharing_changed();
    }
    window_.minimize();
  } else if (method == QLatin1String("sharingBarClipboard") || method == QLatin1String("sharingBarFiles")) {
    if (bar_ != nullptr) {
      const QVariantMap map = arguments.toMap();
      const bool is_map = arguments.metaType().id() == QMetaType::QVariantMap;
      if (method == QLatin1String("sharingBarClipboard")) {
        bar_->set_clipboard(is_map && bool_entry(map, "possible"), is_map && bool_entry(map, "open"));
      } else {
        bar_->set_files_possible(is_map && bool_entry(map, "possible"));
      }
      emit sharing_changed();
    }
  } else if (method == QLatin1String("bringToFront")) {
    bring_to_front();
  } else if (method == QLatin1String("setAppearance")) {
    const QString name = arguments.toString();
    // An unknown name falls back to the system appearance instead of an error.
    window_.set_appearance(name == QLatin1String("light")  ? Appearance::light
                           : name == QLatin1String("dark") ? Appearance::dark
                                                           : Appearance::system);
  } else if (method == QLatin1String("comeBack")) {
    // Answered first, because finish_quit() may end the program.
    responder.value();
    if (quit_after_share_) {
      finish_quit();
    } else if (bar_ != nullptr && bar_->sharing_text()) {
      bar_->hide();
      emit sharing_changed();
      bring_to_front();
    }
    return;
  } else {
    responder.not_implemented();
    return;
  }
  responder.value();
}

}  // namespace nivor::shell
