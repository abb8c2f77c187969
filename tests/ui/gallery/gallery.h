#pragma once

// The gallery: every screen state rendered offscreen in each language and
// theme. Each area lists its shots in a function of its own (declared here,
// called from gallery_main.cpp).

#include <QList>
#include <QSize>
#include <QString>

#include <functional>

class QQuickItem;

namespace nivor::ui {
class HostChannels;
}

namespace nivor::ui::gallery {

// What a shot's prepare may drive: the executable's channels.
class FakeHost {
 public:
  virtual ~FakeHost() = default;
  virtual HostChannels& channels() = 0;
  // Answers every call on `channel`/`method` so far with "not implemented".
  virtual void not_implemented(const QString& channel, const QString& method) = 0;
};

struct Shot {
  QString screen;  // file name part: <screen>-<state>-<lang>-<theme>.png
  QString state;
  // Titles shown above the content, QT_TRANSLATE_NOOP("Gallery", ...) texts.
  const char* screen_title;
  const char* state_title;
  // The content: QML with Nivor.Ui and QtQuick imported; it fills the space
  // below the titles.
  QByteArray qml;
  QSize size{520, 300};
  // Runs once the scene is shown, before the picture is taken; may answer
  // the channel calls the scene made.
  std::function<void(QQuickItem* content, FakeHost& host)> prepare;
};

QList<Shot> foundation_shots();
QList<Shot> quick_share_files_shots();
QList<Shot> quick_share_pages_shots();
QList<Shot> remotes_shots();
QList<Shot> viewer_tools_shots();
QList<Shot> viewer_shots();
QList<Shot> vnc_shots();
QList<Shot> own_device_shots();
QList<Shot> update_shots();
QList<Shot> account_shots();
QList<Shot> home_shots();

}  // namespace nivor::ui::gallery
