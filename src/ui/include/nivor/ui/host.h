#pragma once

// What the UI program needs of the app executable, and its one entry. The
// executable fills these from its channel hub and its preferences plug-in;
// tests fill them with doubles. GUI thread only.

#include <QString>
#include <QVariant>

#include <functional>
#include <variant>

class QQmlEngine;
class QQuickWindow;

#define NIVOR_UI_EXPORT __attribute__((visibility("default")))

namespace nivor::ui {

struct ChannelError {
  QString code;
  QString message;
  QVariant details;
};
struct NotImplemented {};
using ChannelReply = std::variant<QVariant, ChannelError, NotImplemented>;
using ChannelDone = std::function<void(const ChannelReply&)>;
// Answers one call from the executable, exactly once.
using ChannelAnswer = std::function<void(const ChannelReply&)>;
using ChannelHandler = std::function<void(const QString& method, const QVariant& arguments, ChannelAnswer answer)>;

// The UI end of the named channels.
class HostChannels {
 public:
  virtual ~HostChannels() = default;
  // A call to the executable; `done` (may be empty) gets the one answer,
  // never before this returns.
  virtual void call(const QString& channel, const QString& method, const QVariant& arguments = {},
                    ChannelDone done = {}) = 0;
  // The handler of calls from the executable on `channel`; empty removes it.
  virtual void set_handler(const QString& channel, ChannelHandler handler) = 0;
};

// The key-value preferences store.
class PreferenceStore {
 public:
  virtual ~PreferenceStore() = default;
  virtual QVariant value(const QString& key) const = 0;
  // False when the value could not be stored.
  virtual bool set_value(const QString& key, const QVariant& value) = 0;
  virtual void remove(const QString& key) = 0;
};

// Service addresses the executable was configured with.
struct Endpoints {
  QString rendezvous_url;
  QByteArray extra_ca_pem;  // trusted for these endpoints alone; may be empty
  QString account_url;      // the account service's base address, no trailing "/"
  // The local services' key for entry tickets and staff badges (base64url);
  // empty: the build's NIVOR_ENTRY_VERIFICATION_KEY.
  QString verification_key;
};

struct UiHost {
  QQmlEngine& engine;
  QQuickWindow& window;
  HostChannels& channels;
  PreferenceStore& preferences;
  Endpoints endpoints;
};

// Starts the UI program on the GUI thread: loads the core, runs start-up and
// puts the root view into the window. Returns at once; `done(false, error)`
// when start-up stopped, `done(true, {})` once the root view is shown.
NIVOR_UI_EXPORT void run(UiHost host, std::function<void(bool ok, const QString& error)> done);

}  // namespace nivor::ui
