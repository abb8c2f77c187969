#pragma once

// The model behind the VNC session screen: polls the connection while the
// tab is on show, turns local pointer, wheel and key input into the
// connection's calls, keeps the held keys, and watches for the session's
// end. The screen owns it. GUI thread only.

#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QSet>
#include <QTimer>
#include <QtQmlIntegration>

#include <chrono>
#include <cstdint>
#include <optional>

#include <qcoro/qcorotask.h>

#include "keyboard_panel.h"
#include "screen_model.h"
#include "vnc_session_tab.h"

namespace nivor::ui {

inline constexpr std::chrono::milliseconds kVncPollInterval{250};

// The RFB button mask of the toolkit's mouse buttons (left 1, middle 2,
// right 4).
std::uint8_t vnc_buttons(Qt::MouseButtons buttons);
// Wheel steps for a vertical scroll of `dy` logical pixels (positive: down);
// 0: none. Positive steps scroll up.
int vnc_wheel_steps(double dy);
// Logical pixels of one wheel notch (120 eighths of a degree): one step.
inline constexpr double kVncPixelsPerNotch = 40;
// New pictures per second between two readings of the core's wrapping
// counter `ms` milliseconds apart; 0 when no time passed.
int vnc_rate(std::uint32_t before, std::uint32_t now, qint64 ms);

// The non-modifier keys held down, so that releasing Command can release
// keys whose own key-up a Mac never delivers.
class VncHardwareKeys {
 public:
  explicit VncHardwareKeys(VncConnection& connection) : connection_(connection) {}
  void press(std::uint32_t usage, bool down, const std::optional<QString>& character);
  void releaseAll();
  const QSet<std::uint32_t>& held() const { return held_; }

 private:
  VncConnection& connection_;
  QSet<std::uint32_t> held_;
};

class VncSessionView : public nivor::ui::ScreenModel, public QQmlParserStatus {
  Q_OBJECT
  QML_ELEMENT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(nivor::ui::VncSessionTab* tab READ sessionTab WRITE setTab NOTIFY tabChanged)
  Q_PROPERTY(bool shown READ onShow WRITE setOnShow NOTIFY onShowChanged)
  Q_PROPERTY(int screenWidth READ screenWidth NOTIFY changed)
  Q_PROPERTY(int screenHeight READ screenHeight NOTIFY changed)
  Q_PROPERTY(double aspectRatio READ aspectRatio NOTIFY changed)
  Q_PROPERTY(bool waiting READ waiting NOTIFY changed)
  Q_PROPERTY(int rate READ rate NOTIFY changed)
  Q_PROPERTY(bool infoOpen READ infoOpen WRITE setInfoOpen NOTIFY changed)
  Q_PROPERTY(bool keyboardOpen READ keyboardOpen WRITE setKeyboardOpen NOTIFY changed)
  Q_PROPERTY(QString remoteName READ remoteName NOTIFY changed)
  Q_PROPERTY(QDateTime started READ started CONSTANT)
  Q_PROPERTY(nivor::ui::quick_share::RemoteKeys* keys READ keys NOTIFY tabChanged)

 public:
  explicit VncSessionView(QObject* parent = nullptr);
  ~VncSessionView() override;

  VncSessionTab* sessionTab() const { return tab_.data(); }
  void setTab(VncSessionTab* tab);
  bool onShow() const { return on_show_; }
  void setOnShow(bool on);
  int screenWidth() const { return size_.width(); }
  int screenHeight() const { return size_.height(); }
  double aspectRatio() const;
  bool waiting() const { return waiting_; }
  int rate() const { return rate_; }
  bool infoOpen() const { return info_open_; }
  void setInfoOpen(bool open);
  bool keyboardOpen() const { return keyboard_open_; }
  void setKeyboardOpen(bool open);
  QString remoteName() const;
  QDateTime started() const { return started_; }
  quick_share::RemoteKeys* keys() const { return keys_; }
  const QImage& cursor() const { return cursor_; }

  // A pointer event over a box of width × height; `contact` for touch and
  // pen (1 while touching), else the mouse buttons.
  Q_INVOKABLE void pointer(int buttons, bool touch, double x, double y, double width, double height);
  // A scroll: the toolkit's pixel delta when it has one, else its angle
  // delta (both positive upwards).
  Q_INVOKABLE void wheel(double pixelDeltaY, double angleDeltaY);
  Q_INVOKABLE void key(int keycode, int qtKey, const QString& text, bool down);
  Q_INVOKABLE void focusChanged(bool focused);
  // The application's state changed: `resumed` when it is the active one.
  Q_INVOKABLE void lifecycle(bool resumed, bool focused);
  // The surface goes away.
  Q_INVOKABLE void surfaceGone();
  Q_INVOKABLE void nextLanguage();
  // The tools' end action.
  Q_INVOKABLE void end();
  // One poll now (the timer's tick).
  Q_INVOKABLE void poll();

  void classBegin() override {}
  void componentComplete() override;

 signals:
  void tabChanged();
  void onShowChanged();
  void changed();
  // Back to the first page.
  void goHome();
  // The control surface should take the keyboard focus.
  void focusWanted();

 private:
  VncConnection* connection() const;
  void came_on_show();
  void went_behind();
  void keep_awake(bool on);
  QCoro::Task<void> watch_end(VncConnectionPtr connection);

  QPointer<VncSessionTab> tab_;
  VncConnectionPtr connection_;
  VncApi* api_ = nullptr;
  bool on_show_ = false;
  bool complete_ = false;
  QSize size_;
  bool waiting_ = true;
  int rate_ = 0;
  std::uint32_t last_count_ = 0;
  QElapsedTimer rate_clock_;
  std::optional<std::uint32_t> cursor_serial_;
  QImage cursor_;
  bool info_open_ = false;
  bool keyboard_open_ = false;
  QDateTime started_ = QDateTime::currentDateTime();
  QTimer poll_timer_;
  std::optional<VncHardwareKeys> hardware_keys_;
  quick_share::RemoteKeys* keys_ = nullptr;
};

}  // namespace nivor::ui
