#pragma once

// The two plug-ins the UI program expects: the key-value preferences store
// and the barcode scanner. GUI thread only.

#include <QObject>
#include <QProcess>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <chrono>
#include <memory>

namespace nivor::shell {

// Preferences in one QSettings file of the user's configuration folder
// ($XDG_CONFIG_HOME/nivor/nivor.conf). Values are channel values; others are
// refused.
class Preferences : public QObject {
  Q_OBJECT

 public:
  // `file`: the settings file; empty: the user's default file.
  explicit Preferences(const QString& file = {}, QObject* parent = nullptr);

  Q_INVOKABLE QVariant value(const QString& key) const;
  Q_INVOKABLE bool contains(const QString& key) const;
  // False when the value is not a channel value.
  Q_INVOKABLE bool setValue(const QString& key, const QVariant& value);
  Q_INVOKABLE void remove(const QString& key);
  Q_INVOKABLE QStringList keys() const;
  // Writes pending changes to disk.
  void sync();

 private:
  std::unique_ptr<QSettings> settings_;
};

// How long one scan may run before it is given up.
inline constexpr std::chrono::seconds kScanLimit{60};

// Scans a barcode with the first camera through zbarcam when both exist;
// otherwise it is not available.
class BarcodeScanner : public QObject {
  Q_OBJECT

 public:
  // `devices`: where cameras appear (a folder of video* nodes).
  explicit BarcodeScanner(QString devices = QStringLiteral("/dev"), QObject* parent = nullptr);

  Q_INVOKABLE bool available() const;
  // Answers through `scanned` (the code) or `failed` ("not available",
  // "cancelled", "no code").
  Q_INVOKABLE void scan();
  Q_INVOKABLE void cancel();

 signals:
  void scanned(const QString& code);
  void failed(const QString& reason);

 private:
  QString camera() const;

  QString devices_;
  QProcess* process_ = nullptr;
};

}  // namespace nivor::shell
