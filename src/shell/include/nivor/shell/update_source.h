#pragma once

// The update feed read by the app executable itself: the document the UI
// program reads to offer an update, its "linux" entry, and the file that
// entry names, downloaded into a private temporary folder. The file is not
// checked here; the installer hands it to the core's check.
//
//   HttpUpdateSource source(QUrl(NIVOR_UPDATE_FEED_URL), endpoints.extra_ca_pem, "1.2.0");
//   source.fetch([](std::optional<UpdateFile> file, const QString& error) { ... });
//
// GUI thread only.

#include <QByteArray>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <cstdint>

#include "nivor/shell/update_channel.h"

namespace nivor::shell {

// The whole fetch, feed and file, ends within this.
inline constexpr std::chrono::milliseconds kUpdateFetchTimeout = std::chrono::minutes(15);
// A larger feed document is not the update feed.
inline constexpr qint64 kMaxUpdateFeedBytes = 256 * 1024;
// A larger update file is refused before it is downloaded.
inline constexpr std::uint64_t kMaxUpdateFileBytes = 512ull * 1024 * 1024;
// Redirects followed while downloading the file (same scheme only).
inline constexpr int kMaxUpdateRedirects = 5;

struct UpdateSourceBounds {
  std::chrono::milliseconds overall = kUpdateFetchTimeout;
  qint64 max_feed_bytes = kMaxUpdateFeedBytes;
  std::uint64_t max_file_bytes = kMaxUpdateFileBytes;
};

// `a` newer than `b`: both "x.y.z" (a "+build" suffix ignored), compared
// piece by piece; anything else is never newer.
bool is_newer_version(const QString& a, const QString& b);

class HttpUpdateSource final : public UpdateSource {
 public:
  // `extra_ca_pem`: trusted beside the system's store (the local services').
  // Files are downloaded into folders made under `temp_folder` (empty: the
  // system's).
  HttpUpdateSource(QUrl feed, QByteArray extra_ca_pem, QString current_version, UpdateSourceBounds bounds = {},
                   QString temp_folder = {});
  ~HttpUpdateSource() override;

  // Several fetches may run at once; fetches still running when the source
  // goes end without an answer.
  void fetch(std::function<void(std::optional<UpdateFile>, const QString& error)> done) override;

 private:
  QUrl feed_;
  QByteArray extra_ca_pem_;
  QString current_version_;
  UpdateSourceBounds bounds_;
  QString temp_folder_;
  QObject fetches_;  // parent of the running fetches
};

}  // namespace nivor::shell
