/*
 * Runs the UI program against the host's own objects by wrapping the channel hub and the
 * preferences in the interfaces the UI expects. Calls pass straight through the wrappers, while
 * answers and a failed start come back through callbacks.
 */
#include "nivor/shell/ui_library.h"

#include "nivor/base/log.h"
#include "nivor/ui/host.h"

namespace nivor::shell {

namespace {

class HubChannels : public ui::HostChannels {
 public:
  explicit HubChannels(ChannelHub& hub) : hub_(hub) {}

  void call(const QString& channel, const QString& method, const QVariant& arguments, ui::ChannelDone done) override {
    // End names the caller's own side: the shell registers and calls as End::host, the UI as
    // End::ui.
    hub_.call(End::ui, channel, method, arguments, std::move(done));
  }

  void set_handler(const QString& channel, ui::ChannelHandler handler) override {
    // An empty handler must clear the entry. Wrapped in the lambda below it would look like a real
    // one and throw when called.
    if (!handler) {
      hub_.set_handler(End::ui, channel, nullptr);
      return;
    }
    hub_.set_handler(End::ui, channel,
                     [handler = std::move(handler)](const QString& method, const QVariant& arguments, Responder responder) {
                       // The responder answers once; the UI's answer may come later.
                       auto shared = std::make_shared<Responder>(std::move(responder));
                       // The callback may be copied but a Responder is moved, so all copies share
                       // one, kept alive until the last copy goes.
                       handler(method, arguments, [shared](const ChannelReply& r) { shared->answer(r); });
                     });
  }

 private:
  ChannelHub& hub_;
};

class PluginPreferences : public ui::PreferenceStore {
 public:
  explicit PluginPreferences(Preferences& preferences) : preferences_(preferences) {}
  QVariant value(const QString& key) const override { return preferences_.value(key); }
  bool set_value(const QString& key, const QVariant& value) override { return preferences_.setValue(key, value); }
  void remove(const QString& key) override { preferences_.remove(key); }

 private:
  Preferences& preferences_;
};

}  // namespace

// Kept by UiLibrary because the UI program is given references to both, which must stay valid
// after run returns.
struct UiLibrary::Adapters {
  std::unique_ptr<HubChannels> channels;
  std::unique_ptr<PluginPreferences> preferences;
};

UiLibrary::UiLibrary(std::function<void(const QString&)> failed)
    : adapters_(std::make_unique<Adapters>()), failed_(std::move(failed)) {}

UiLibrary::~UiLibrary() = default;

bool UiLibrary::run(UiContext context) {
  adapters_->channels = std::make_unique<HubChannels>(context.channels);
  adapters_->preferences = std::make_unique<PluginPreferences>(context.preferences);
  ui::UiHost host{context.engine, context.window, *adapters_->channels, *adapters_->preferences,
                  ui::Endpoints{context.endpoints.rendezvous_url, context.endpoints.extra_ca_pem,
                                context.endpoints.account_url, context.endpoints.verification_key}};
  // The callback holds this object, so UiLibrary must live until the UI program has reported.
  ui::run(std::move(host), [this](bool ok, const QString& error) {
    if (ok) return;
    log::error(("Nivor: the UI program stopped at start-up: " + error).toStdString());
    if (failed_) failed_(error);
  });
  // Says only that the UI program was set going; a failed start reaches failed_ and not this
  // result.
  return true;
}

}  // namespace nivor::shell
