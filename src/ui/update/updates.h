#pragma once

// New versions from the update feed ("updates.json"), and their installation
// through the executable's update channel ("nivor/update"). `Updates` is the
// model the banner and the remote update follow; `UpdateDevice` is the
// platform side it drives. GUI thread only.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QtQmlIntegration>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "nivor/ui/host.h"

class QSslConfiguration;

namespace nivor::ui {

using FeedJson = nlohmann::ordered_json;

enum class UpdateWay { none, updater };
enum class UpdateFailure { notStarted };
// "UpdateFailure.notStarted"
QString update_failure_text(UpdateFailure failure);

// This platform's entry of the feed.
inline constexpr const char* kFeedPlatform = "linux";

struct UpdateOffer {
  QString version;
  QUrl url;
  std::uint64_t bytes = 0;
  QString sha256;
  QString ed25519;

  // None when `document` is not an object holding files → linux with every
  // member of its type (an https URL, a non-negative integer size).
  static std::optional<UpdateOffer> fromFeed(const FeedJson& document);
  bool operator==(const UpdateOffer&) const = default;
};

// Three dot-separated integers before any "+"; an unreadable version on
// either side is never newer.
bool isNewerVersion(const QString& candidate, const QString& current);

struct PreparedUpdate {
  UpdateWay way = UpdateWay::none;
  UpdateOffer offer;
};
using PrepareResult = std::pair<std::optional<PreparedUpdate>, std::optional<UpdateFailure>>;

// Time between two checks.
inline constexpr std::chrono::milliseconds kUpdateCheckInterval = std::chrono::seconds(21600);
// One whole feed request, connecting included.
inline constexpr std::chrono::milliseconds kFeedTimeout = std::chrono::seconds(30);
// A larger feed is refused.
inline constexpr qint64 kMaxFeedBytes = 256 * 1024;

class UpdateFeedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The feed: the document of a 200 answer, none for any other status; throws
// UpdateFeedError when the request fails or the body is no UTF-8 JSON.
class UpdateFeed {
 public:
  virtual ~UpdateFeed() = default;
  virtual QCoro::Task<std::optional<FeedJson>> read() = 0;
};

// GET of the feed's address, with a client of its own per request (closed
// after it in every case), bounded by `bound` as a whole.
class HttpUpdateFeed : public UpdateFeed {
 public:
  // `extra_ca_pem`: trusted beside the system's store (the local services').
  HttpUpdateFeed(QUrl url, QByteArray extra_ca_pem = {}, std::chrono::milliseconds bound = kFeedTimeout);
  QCoro::Task<std::optional<FeedJson>> read() override;

 private:
  QUrl url_;
  std::shared_ptr<const QSslConfiguration> tls_;  // null: the default trust
  std::chrono::milliseconds bound_;
};

class UpdateDevice {
 public:
  virtual ~UpdateDevice() = default;
  virtual QCoro::Task<std::optional<FeedJson>> readFeed() = 0;
  virtual QCoro::Task<UpdateWay> way() = 0;
  // `on_progress` gets 0..1 while the installation runs (possibly never).
  virtual QCoro::Task<std::optional<UpdateFailure>> install(UpdateWay way, UpdateOffer offer,
                                                            std::function<void(double)> on_progress) = 0;
  virtual QCoro::Task<PrepareResult> prepareFromAfar(UpdateWay way, UpdateOffer offer) = 0;
  virtual QCoro::Task<std::optional<UpdateFailure>> installFromAfar(PreparedUpdate prepared) = 0;
  virtual bool installsFromAfar(UpdateWay way) const = 0;
};

inline const QString kUpdateChannel = QStringLiteral("nivor/update");

// The feed, and the executable's update channel: "install",
// "prepareQuietly" and "installQuietly", each answering a bool. Any failed
// call counts as an update that did not start.
class SystemUpdateDevice final : public UpdateDevice {
 public:
  SystemUpdateDevice(UpdateFeed& feed, HostChannels& channels) : feed_(feed), channels_(channels) {}
  QCoro::Task<std::optional<FeedJson>> readFeed() override;
  QCoro::Task<UpdateWay> way() override;
  QCoro::Task<std::optional<UpdateFailure>> install(UpdateWay way, UpdateOffer offer,
                                                    std::function<void(double)> on_progress) override;
  QCoro::Task<PrepareResult> prepareFromAfar(UpdateWay way, UpdateOffer offer) override;
  QCoro::Task<std::optional<UpdateFailure>> installFromAfar(PreparedUpdate prepared) override;
  bool installsFromAfar(UpdateWay way) const override { return way == UpdateWay::updater; }

 private:
  QCoro::Task<bool> ask(QString method);

  UpdateFeed& feed_;
  HostChannels& channels_;
};

// What the banner reads of the updates and asks of them: the type of its
// `updates`, which tests and the gallery fill with a model of their own.
class UpdatesBase : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the updates' base")
  Q_PROPERTY(bool hasOffer READ has_offer NOTIFY changed)
  Q_PROPERTY(QString offerVersion READ offer_version NOTIFY changed)
  Q_PROPERTY(bool closed READ closed NOTIFY changed)
  Q_PROPERTY(bool installing READ installing NOTIFY changed)
  // 0..1 while installing.
  Q_PROPERTY(double progress READ progress_value NOTIFY changed)
  Q_PROPERTY(bool failed READ failed NOTIFY changed)

 public:
  using QObject::QObject;

  virtual bool has_offer() const = 0;
  virtual QString offer_version() const = 0;
  virtual bool closed() const = 0;
  virtual bool installing() const = 0;
  virtual double progress_value() const = 0;
  virtual bool failed() const = 0;

  // Installs the offer (the banner's Update button); returns at once.
  Q_INVOKABLE virtual void install() = 0;
  // Puts the banner away until a newer version.
  Q_INVOKABLE virtual void close() = 0;

 signals:
  void changed();
};

class Updates : public nivor::ui::UpdatesBase {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made at start-up")
  Q_PROPERTY(QString appVersion READ app_version CONSTANT)
  Q_PROPERTY(bool installed READ installed NOTIFY changed)

 public:
  Updates(QString app_version, UpdateDevice& device, QObject* parent = nullptr,
          std::chrono::milliseconds interval = kUpdateCheckInterval);

  QString app_version() const { return app_version_; }
  UpdateWay way() const { return way_; }
  const std::optional<UpdateOffer>& offer() const { return offer_; }
  bool has_offer() const override { return offer_.has_value(); }
  QString offer_version() const override { return offer_ ? offer_->version : QString(); }
  bool closed() const override { return closed_; }
  std::optional<double> progress() const { return progress_; }
  bool installing() const override { return progress_.has_value(); }
  double progress_value() const override { return progress_.value_or(0.0); }
  bool installed() const { return installed_; }
  std::optional<UpdateFailure> failure() const { return failure_; }
  bool failed() const override { return failure_.has_value(); }
  UpdateDevice& device() const { return device_; }

  // Asks the way and, unless it is none, checks now and then every interval;
  // returns at once.
  void start();
  // One check of the feed; a check while another runs or while an
  // installation runs does nothing.
  QCoro::Task<void> check();
  // Installs the held offer; returns at once.
  void install() override;
  QCoro::Task<void> installing_task();
  void close() override;
  QCoro::Task<PrepareResult> prepareFromAfar(QString version);
  bool installsFromAfar() const;

 private:
  QCoro::Task<void> starting();
  void check_in_background();

  QString app_version_;
  UpdateDevice& device_;
  QTimer timer_;
  UpdateWay way_ = UpdateWay::none;
  std::optional<UpdateOffer> offer_;
  bool closed_ = false;
  std::optional<double> progress_;
  bool installed_ = false;
  std::optional<UpdateFailure> failure_;
  bool checking_ = false;
};

}  // namespace nivor::ui
