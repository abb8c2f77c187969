/*
 * Gives QML two helpers: preferences kept in an INI file, and a barcode scan done by running
 * zbarcam. A scan runs as a child process, with process_ marking it as busy, and its outcome
 * arrives through the scanned or failed signal.
 */
#include "nivor/shell/plugins.h"

#include <QDir>
#include <QStandardPaths>
#include <QTimer>

#include "nivor/shell/channels.h"

namespace nivor::shell {

namespace {

QString default_preferences_file() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
      .filePath(QStringLiteral("nivor/nivor.conf"));
}

}  // namespace

Preferences::Preferences(const QString& file, QObject* parent)
    : QObject(parent),
      settings_(std::make_unique<QSettings>(file.isEmpty() ? default_preferences_file() : file,
                                            QSettings::IniFormat)) {}

QVariant Preferences::value(const QString& key) const { return settings_->value(key); }

bool Preferences::contains(const QString& key) const { return settings_->contains(key); }

bool Preferences::setValue(const QString& key, const QVariant& value) {
  // Values that channel_value turns down are not stored, and the caller gets false, as it does for
  // an empty key.
  const std::optional<QVariant> stored = channel_value(value);
  if (!stored || key.isEmpty()) return false;
  settings_->setValue(key, *stored);
  return true;
}

void Preferences::remove(const QString& key) { settings_->remove(key); }

QStringList Preferences::keys() const { return settings_->allKeys(); }

void Preferences::sync() { settings_->sync(); }

BarcodeScanner::BarcodeScanner(QString devices, QObject* parent) : QObject(parent), devices_(std::move(devices)) {}

QString BarcodeScanner::camera() const {
  // Device nodes are special files, which QDir lists only with the System filter. The first by
  // name wins, so video1 comes before video10 and video2.
  const QStringList nodes = QDir(devices_).entryList({QStringLiteral("video*")}, QDir::System | QDir::Files, QDir::Name);
  return nodes.isEmpty() ? QString() : QDir(devices_).filePath(nodes.front());
}

bool BarcodeScanner::available() const {
  return !camera().isEmpty() && !QStandardPaths::findExecutable(QStringLiteral("zbarcam")).isEmpty();
}

void BarcodeScanner::scan() {
  if (process_ != nullptr) {
    emit failed(QStringLiteral("busy"));
    return;
  }
  if (!available()) {
    emit failed(QStringLiteral("not available"));
    return;
  }
  process_ = new QProcess(this);
  QProcess* process = process_;
  // The process is the timer's context object, so a scan that ends early takes its timer with it.
  QTimer::singleShot(kScanLimit, process, [process] { process->kill(); });
  connect(process, &QProcess::finished, this, [this, process](int code, QProcess::ExitStatus status) {
    constexpr qint64 kMaxCode = 4096;
    // Only the first line of at most 4096 bytes is used, which bounds what a code can pass on.
    const QString text = QString::fromUtf8(process->read(kMaxCode)).section(QLatin1Char('\n'), 0, 0).trimmed();
    process_ = nullptr;
    process->deleteLater();
    // A killed process does not report a normal exit, so the time limit and cancel both end as "no
    // code".
    if (status == QProcess::NormalExit && code == 0 && !text.isEmpty()) {
      emit scanned(text);
    } else {
      emit failed(QStringLiteral("no code"));
    }
  });
  process->start(QStringLiteral("zbarcam"),
                 {QStringLiteral("--oneshot"), QStringLiteral("--raw"), QStringLiteral("--nodisplay"), camera()});
}

void BarcodeScanner::cancel() {
  if (process_ != nullptr) process_->kill();
}

}  // namespace nivor::shell
