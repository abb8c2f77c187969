/*
 * Finds out from a JSON feed whether a newer build exists and, if so, downloads it into a fresh
 * temporary folder. HttpUpdateSource::fetch starts one Fetch per call, which runs on Qt signals:
 * read_feed, feed_read, read_file, then write_some as bytes arrive and file_read at the end. Each
 * way out goes through finish, which hands the callback either a file, an error text, or neither
 * when there is no update. The parsing helpers return an empty optional on malformed input, so a
 * bad feed entry or version counts as no update.
 */
#include "nivor/shell/update_source.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>

#include <array>
#include <memory>

#include <nlohmann/json.hpp>

#include "nivor/base/log.h"

namespace nivor::shell {

namespace {

// Drops anything from the first '+' and requires three plain decimal numbers: "1.10.0+45" gives
// {1, 10, 0}, while "1.2", "1..2" and "1.2.0-beta" give none.
std::optional<std::array<qulonglong, 3>> read_version(const QString& text) {
  const QStringList pieces = text.section(QLatin1Char('+'), 0, 0).split(QLatin1Char('.'));
  if (pieces.size() != 3) return std::nullopt;
  std::array<qulonglong, 3> numbers{};
  for (int i = 0; i < 3; ++i) {
    const QString& piece = pieces[i];
    // Eighteen digits stay below 10^18, which fits in 64 bits, so the conversion below cannot
    // overflow.
    if (piece.isEmpty() || piece.size() > 18) return std::nullopt;
    for (const QChar c : piece) {
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    }
    numbers[static_cast<std::size_t>(i)] = piece.toULongLong();
  }
  return numbers;
}

// A transfer error, as opposed to an HTTP status carried as an error.
bool transfer_failed(QNetworkReply::NetworkError error) {
  // Qt numbers network and proxy errors below 200 and errors derived from an HTTP status from 201
  // up, with the two protocol errors in between named here. A 404 is therefore not a transfer
  // failure and is left to the caller's status check.
  return (error > 0 && error < 200) || error == QNetworkReply::ProtocolFailure ||
         error == QNetworkReply::ProtocolUnknownError;
}

struct Entry {
  QString version;
  QUrl url;
  std::uint64_t bytes = 0;
  QString sha256;
  QString signature;
};

// The "linux" entry of the document; none when it is not there whole.
std::optional<Entry> linux_entry(const QByteArray& body) {
  // A NUL byte is never JSON and would end the parser's input early.
  if (body.contains('\0')) return std::nullopt;
  // With exceptions turned off, a syntax error yields a discarded value, which fails the is_object
  // test below.
  const auto json = nlohmann::json::parse(body.constBegin(), body.constEnd(), nullptr, false);
  if (!json.is_object()) return std::nullopt;
  const auto files = json.find("files");
  if (files == json.end() || !files->is_object()) return std::nullopt;
  const auto entry = files->find("linux");
  if (entry == files->end() || !entry->is_object()) return std::nullopt;
  const auto text = [&entry](const char* key) -> std::optional<QString> {
    const auto it = entry->find(key);
    if (it == entry->end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
  };
  const auto bytes = entry->find("bytes");
  const auto version = text("version"), url = text("url"), sha256 = text("sha256"), signature = text("ed25519");
  // A negative, fractional or quoted size is refused here, so the later conversion to uint64
  // cannot change its value.
  if (bytes == entry->end() || !bytes->is_number_unsigned() || !version || !url || !sha256 || !signature) {
    return std::nullopt;
  }
  // Strict parsing turns a malformed address into an invalid QUrl instead of repairing it;
  // feed_read checks for that before using it.
  return Entry{*version, QUrl(*url, QUrl::StrictMode), bytes->get<std::uint64_t>(), *sha256, *signature};
}

using Done = std::function<void(std::optional<UpdateFile>, const QString&)>;

// One fetch: the feed, then the file. Deletes itself after its one answer.
class Fetch final : public QObject {
 public:
  Fetch(QObject* parent, const QByteArray& extra_ca_pem, QString current_version, UpdateSourceBounds bounds,
        const QString& temp_folder, Done done)
      : QObject(parent),
        current_version_(std::move(current_version)),
        bounds_(bounds),
        folder_template_(QDir(temp_folder.isEmpty() ? QDir::tempPath() : temp_folder)
                             .filePath(QStringLiteral("nivor-update-XXXXXX"))),
        done_(std::move(done)) {
    tls_ = QSslConfiguration::defaultConfiguration();
    // These certificates are added to the default configuration's own, not put in their place.
    if (!extra_ca_pem.isEmpty()) tls_.addCaCertificates(QSslCertificate::fromData(extra_ca_pem, QSsl::Pem));
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this,
            [this] { finish(std::nullopt, QStringLiteral("the update download took too long")); });
    // Started once and not restarted between the two requests, so the limit covers feed and file
    // together.
    timer_.start(bounds_.overall);
  }

  void read_feed(const QUrl& feed) {
    feed_scheme_ = feed.scheme();
    QNetworkRequest request(feed);
    request.setRawHeader("accept", "application/json");
    // A feed that moved is not followed: the UI program reads it the same way.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setSslConfiguration(tls_);
    reply_ = http_.get(request);
    connect(reply_, &QNetworkReply::readyRead, this, [this] {
      // Asks for at most one byte over the limit, which is enough to notice an excess without
      // holding it. With a limit of 1000 and 900 bytes held it asks for 101; a total of 1000
      // passes and 1001 fails.
      body_ += reply_->read(bounds_.max_feed_bytes + 1 - body_.size());
      if (body_.size() > bounds_.max_feed_bytes) finish(std::nullopt, QStringLiteral("the update feed is too large"));
    });
    connect(reply_, &QNetworkReply::finished, this, [this] { feed_read(); });
  }

 private:
  void feed_read() {
    if (done_ == nullptr) return;
    // Takes what is still buffered when the reply finishes, so the size check and the parser see
    // the whole body.
    body_ += reply_->read(bounds_.max_feed_bytes + 1 - body_.size());
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (transfer_failed(reply_->error())) {
      finish(std::nullopt, QStringLiteral("the update feed could not be read: ") + reply_->errorString());
      return;
    }
    if (body_.size() > bounds_.max_feed_bytes) {
      finish(std::nullopt, QStringLiteral("the update feed is too large"));
      return;
    }
    // This runs inside the reply's own signal, so deletion has to wait. Clearing the pointer keeps
    // finish from aborting a reply that is already done.
    reply_->deleteLater();
    reply_ = nullptr;
    // Another status, or no whole entry for this platform: no update, as the
    // UI program reads it.
    const std::optional<Entry> entry = status == 200 ? linux_entry(body_) : std::nullopt;
    if (!entry || !is_newer_version(entry->version, current_version_)) {
      // No file and an empty error text together mean "no update", as distinct from a failure.
      finish(std::nullopt, {});
      return;
    }
    entry_ = *entry;
    // The file comes the way the feed came, and never over plain HTTP unless
    // the feed did too (a loopback feed).
    const QString scheme = entry_.url.scheme();
    // An https file is accepted from either kind of feed; an http file only from an http feed.
    if (!entry_.url.isValid() || entry_.url.isRelative() ||
        !(scheme == QLatin1String("https") || (scheme == QLatin1String("http") && feed_scheme_ == scheme))) {
      finish(std::nullopt, QStringLiteral("the update file's address is not allowed"));
      return;
    }
    if (entry_.bytes == 0 || entry_.bytes > bounds_.max_file_bytes) {
      finish(std::nullopt, QStringLiteral("the update file's size is out of bounds"));
      return;
    }
    read_file();
  }

  void read_file() {
    // Private to this user (QTemporaryDir makes it 0700).
    folder_ = std::make_unique<QTemporaryDir>(folder_template_);
    if (!folder_->isValid()) {
      finish(std::nullopt, QStringLiteral("making a folder for the update failed: ") + folder_->errorString());
      return;
    }
    // Only the last path segment is used, so the address cannot choose a directory: "/a/b/app.bin"
    // becomes "update-app.bin", and a path ending in a slash becomes "update".
    const QString name = QFileInfo(entry_.url.path()).fileName();
    file_.setFileName(folder_->filePath(name.isEmpty() ? QStringLiteral("update") : QStringLiteral("update-") + name));
    if (!file_.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      finish(std::nullopt, QStringLiteral("writing the update failed: ") + file_.errorString());
      return;
    }
    QNetworkRequest request(entry_.url);
    // Under this policy Qt waits at each redirect until redirectAllowed is emitted, which the
    // handler below does only when the scheme stays the same.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxUpdateRedirects);
    request.setSslConfiguration(tls_);
    reply_ = http_.get(request);
    // Caps what Qt holds in memory; the rest waits until write_some reads.
    reply_->setReadBufferSize(1024 * 1024);
    const QString scheme = entry_.url.scheme();
    connect(reply_, &QNetworkReply::redirected, this, [this, scheme](const QUrl& to) {
      if (to.scheme() == scheme) {
        emit reply_->redirectAllowed();
      } else {
        finish(std::nullopt, QStringLiteral("the update file was redirected to another scheme"));
      }
    });
    connect(reply_, &QNetworkReply::readyRead, this, [this] { write_some(); });
    connect(reply_, &QNetworkReply::finished, this, [this] { file_read(); });
  }

  // Runs for each readyRead and once more from file_read for the remainder. It may call finish, so
  // a caller must look at done_ again before going on.
  void write_some() {
    if (done_ == nullptr) return;
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) return;  // told at the end
    while (reply_->bytesAvailable() > 0) {
      const QByteArray chunk = reply_->read(64 * 1024);
      // Counted before writing, so a chunk that passes the announced size never reaches the disk.
      // For 100000 bytes, chunks of 65536 and 34464 fit, and one further byte ends the fetch.
      written_ += static_cast<std::uint64_t>(chunk.size());
      if (written_ > entry_.bytes) {
        finish(std::nullopt, QStringLiteral("the update file is larger than the feed says"));
        return;
      }
      if (file_.write(chunk) != chunk.size()) {
        finish(std::nullopt, QStringLiteral("writing the update failed: ") + file_.errorString());
        return;
      }
    }
  }

  void file_read() {
    if (done_ == nullptr) return;
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (transfer_failed(reply_->error()) || status != 200) {
      finish(std::nullopt,
             QStringLiteral("the update file could not be downloaded: ") +
                 (status != 0 ? QStringLiteral("status ") + QString::number(status) : reply_->errorString()));
      return;
    }
    write_some();
    if (done_ == nullptr) return;
    if (written_ != entry_.bytes || !file_.flush()) {
      finish(std::nullopt, QStringLiteral("the update file is shorter than the feed says"));
      return;
    }
    file_.close();
    // Until here the folder and any partial file vanish with this object; from here on they stay
    // for the receiver to remove.
    folder_->setAutoRemove(false);
    // The digest and signature are passed on as the feed gave them; only the byte count has been
    // compared here.
    finish(UpdateFile{file_.fileName(), entry_.bytes, entry_.sha256, entry_.signature}, {});
  }

  void finish(std::optional<UpdateFile> file, const QString& error) {
    // Emptying done_ first makes any later call return at once, so the callback runs at most once.
    Done done = std::exchange(done_, nullptr);
    if (done == nullptr) return;
    timer_.stop();
    if (reply_ != nullptr) {
      // Disconnected before aborting, because abort emits finished and would re-enter feed_read or
      // file_read.
      reply_->disconnect(this);
      reply_->abort();
    }
    file_.close();
    // Deferred, since finish is usually running inside a signal from this object's own timer or
    // reply.
    deleteLater();
    done(std::move(file), error);
  }

  QString current_version_;
  UpdateSourceBounds bounds_;
  QString folder_template_;
  Done done_;
  std::unique_ptr<QTemporaryDir> folder_;
  QSslConfiguration tls_;
  QNetworkAccessManager http_;
  QTimer timer_;
  // The request in progress; null before the feed request and between the two.
  QNetworkReply* reply_ = nullptr;
  QString feed_scheme_;
  QByteArray body_;
  Entry entry_;
  QFile file_;
  std::uint64_t written_ = 0;
};

}  // namespace

// Compares numerically from the left, so 1.10.0 is newer than 1.9.9. Equal versions, or one that
// cannot be read on either side, give false.
bool is_newer_version(const QString& a, const QString& b) {
  const auto candidate = read_version(a), current = read_version(b);
  return candidate && current && *candidate > *current;
}

HttpUpdateSource::HttpUpdateSource(QUrl feed, QByteArray extra_ca_pem, QString current_version,
                                   UpdateSourceBounds bounds, QString temp_folder)
    : feed_(std::move(feed)),
      extra_ca_pem_(std::move(extra_ca_pem)),
      current_version_(std::move(current_version)),
      bounds_(bounds),
      temp_folder_(std::move(temp_folder)) {}

HttpUpdateSource::~HttpUpdateSource() = default;

void HttpUpdateSource::fetch(Done done) {
  // Parented to fetches_, so a fetch still running is deleted along with that object; otherwise it
  // deletes itself after answering.
  auto* fetch = new Fetch(&fetches_, extra_ca_pem_, current_version_, bounds_, temp_folder_, std::move(done));
  fetch->read_feed(feed_);
}

}  // namespace nivor::shell
