// Shots of the file cards: an offer, batches on their way and finished, on a
// page and over the remote picture.

#include <QCoreApplication>
#include <QQuickItem>

#include <coroutine>
#include <deque>
#include <memory>

#include "gallery.h"
#include "session_files.h"

namespace nivor::ui::gallery {

namespace {

// A file channel whose events the shot hands in; it never closes.
class ShotLink : public FileLink {
 public:
  bool isOpen() const override { return true; }
  // 2,147,483,648 bytes, far above the largest file used here. The shift needs the 64-bit type,
  // since the result does not fit in a signed 32-bit int.
  qint64 maxFileSize() const override { return qint64{1} << 31; }
  // The first batch sent gets id 1, the id that play() and outgoing() use for their events.
  QCoro::Task<std::uint32_t> send(std::vector<PickedLocalFile>) override { co_return ++lastOffer_; }
  // Waits for the next pushed event and never yields an empty result, so a loop reading from here
  // does not end by itself.
  QCoro::Task<std::optional<FileUpdate>> nextUpdate() override { co_return co_await Next{this}; }
  void decline(std::uint32_t, FileDeclineReason) override {}
  bool acceptIntoFolder(std::uint32_t, const QString&, const QStringList&) override { return true; }
  std::optional<qint64> freeSpace(const QString&) override { return std::nullopt; }
  void cancel(std::uint32_t, bool) override {}

  // Queues the event, then wakes the reader if one is waiting. The handle is cleared before
  // resuming, because the reader may ask for the next event at once and store a new handle, which
  // clearing afterwards would wipe out.
  void push(FileUpdate update) {
    queue_.push_back(std::move(update));
    if (std::coroutine_handle<> h = std::exchange(waiting_, nullptr)) h.resume();
  }

 private:
  // With events queued the reader goes on without suspending. Otherwise its handle is stored for
  // push(), which adds an event before resuming, so the queue is never empty in await_resume().
  // There is room for one waiting reader.
  struct Next {
    ShotLink* link;
    bool await_ready() const noexcept { return !link->queue_.empty(); }
    void await_suspend(std::coroutine_handle<> h) { link->waiting_ = h; }
    std::optional<FileUpdate> await_resume() {
      FileUpdate u = std::move(link->queue_.front());
      link->queue_.pop_front();
      return u;
    }
  };
  std::uint32_t lastOffer_ = 0;
  std::deque<FileUpdate> queue_;
  std::coroutine_handle<> waiting_;
};

// An incoming offer with the fixed id 100, which keeps it apart from the outgoing batch with id 1.
// Later events for this offer must carry the same id.
FileUpdate offered(std::vector<std::pair<const char*, quint64>> files) {
  FileUpdate u;
  u.kind = FileUpdateKind::offered;
  u.offer_id = 100;
  u.incoming = true;
  for (const auto& [name, size] : files) u.files.push_back({name, size});
  return u;
}

FileUpdate update(FileUpdateKind kind, std::uint32_t id, bool incoming) {
  FileUpdate u;
  u.kind = kind;
  u.offer_id = id;
  u.incoming = incoming;
  return u;
}

// What a shot does to its session's files before the picture is taken.
struct Script {
  // The optionals tell "no such event" from a real zero: `sentBytes = 0` still sends a progress
  // event. The shots name the fields in designated initialisers, which must follow the order of
  // declaration, so moving a field breaks them.
  std::vector<std::pair<const char*, quint64>> offer;  // empty: none
  bool accept = false;
  std::optional<quint64> receivedBytes;  // progress of the incoming batch
  std::optional<FileUpdateKind> incomingEnd;
  std::vector<std::pair<const char*, qint64>> send;  // empty: none
  std::optional<quint64> sentBytes;
  std::optional<FileUpdate> outgoingEnd;
};

// Turns a script into the setup function of a shot. Outgoing events are played before incoming
// ones, whatever the order of the fields.
std::function<void(QQuickItem*, FakeHost&)> play(Script script) {
  return [script](QQuickItem* content, FakeHost& host) {
    auto* device = new NativeDeviceFiles(host.channels(), [] { return QStringLiteral("/home/user/Downloads"); },
                                         content);
    auto link = std::make_shared<ShotLink>();
    // Following starts before any event is pushed, so a reader is there to take each one. Both
    // objects belong to `content` and go with it.
    auto* files = new SessionFiles(link, *device, content);
    (void)files->follow();
    if (!script.send.empty()) {
      std::vector<PickedLocalFile> picked;
      for (const auto& [name, size] : script.send) picked.push_back({QString::fromUtf8(name), size, {}, {}});
      (void)files->send(std::move(picked));
      if (script.sentBytes) {
        // Id 1 is what ShotLink::send() returned for the batch just sent.
        FileUpdate u = update(FileUpdateKind::progress, 1, false);
        u.bytes_moved = *script.sentBytes;
        link->push(u);
      }
      if (script.outgoingEnd) link->push(*script.outgoingEnd);
    }
    if (!script.offer.empty()) {
      // The offer must be known before it can be accepted, and progress or an ending makes sense
      // just after that.
      link->push(offered(script.offer));
      if (script.accept) (void)files->accept();
      if (script.receivedBytes) {
        FileUpdate u = update(FileUpdateKind::progress, 100, true);
        u.bytes_moved = *script.receivedBytes;
        link->push(u);
      }
      if (script.incomingEnd) {
        FileUpdate u = update(*script.incomingEnd, 100, true);
        // Reason and places are filled in for every kind of ending, so the same lines serve both
        // `received` and `stopped`.
        u.stop_reason = FileStopReason::failed;
        u.saved_places = {"/home/user/Downloads/report.pdf"};
        link->push(u);
      }
    }
    // Handed over last, so the panel gets the files with the whole script already played.
    content->findChild<QQuickItem*>(QStringLiteral("file-panel"))->setProperty("files", QVariant::fromValue(files));
  };
}

// An ending for the outgoing batch. The decline reason is set for `delivered` too, which keeps one
// helper for both.
FileUpdate outgoing(FileUpdateKind kind) {
  FileUpdate u = update(kind, 1, false);
  u.decline_reason = FileDeclineReason::declined;
  return u;
}

}  // namespace

QList<Shot> quick_share_files_shots() {
  const char* on_page = "FilePanel { width: parent.width }";
  // The gradient stands in for a remote picture, with light and dark areas behind the cards.
  const char* over_picture =
      "Rectangle { anchors.fill: parent; gradient: Gradient {"
      " GradientStop { position: 0; color: \"#6d8fb3\" } GradientStop { position: 1; color: \"#d9c39a\" } }\n"
      "  FilePanel { x: 12; y: 12; width: 380; overPicture: true } }";
  const char* title = QT_TRANSLATE_NOOP("Gallery", "File cards");
  QList<Shot> shots;
  shots.append({"file-cards", "offer-one", title, QT_TRANSLATE_NOOP("Gallery", "An offer of one file"), on_page,
                QSize(520, 300), play({.offer = {{"photo.jpg", 1536}}})});
  // Covers the extremes: a name too long for one line and a file of a single byte.
  shots.append({"file-cards", "offer-three", title, QT_TRANSLATE_NOOP("Gallery", "An offer of three files"), on_page,
                QSize(520, 360),
                play({.offer = {{"Quarterly report with a very long name that does not fit on one line.pdf", 2'400'000},
                                {"budget.xlsx", 48'000},
                                {"notes.txt", 1}}})});
  // 1,230,000 of 3,000,000 bytes in the two files together, which is 41 percent.
  shots.append({"file-cards", "receiving", title, QT_TRANSLATE_NOOP("Gallery", "Receiving"), on_page, QSize(520, 260),
                play({.offer = {{"report.pdf", 2'000'000}, {"budget.xlsx", 1'000'000}},
                      .accept = true,
                      .receivedBytes = 1'230'000})});
  // No progress event follows the send, so the batch stays waiting.
  shots.append({"file-cards", "sending-waiting", title, QT_TRANSLATE_NOOP("Gallery", "Waiting for the other side"),
                on_page, QSize(520, 240), play({.send = {{"holiday.mov", 80'000'000}}})});
  // The incoming batch is finished while the outgoing one has moved 200,000 of 800,000 bytes, a
  // quarter, and is still within its first file.
  shots.append({"file-cards", "both", title, QT_TRANSLATE_NOOP("Gallery", "Received and sending"), on_page,
                QSize(520, 380),
                play({.offer = {{"report.pdf", 2'000'000}},
                      .accept = true,
                      .incomingEnd = FileUpdateKind::received,
                      .send = {{"a.png", 300'000}, {"b.png", 500'000}},
                      .sentBytes = 200'000})});
  shots.append({"file-cards", "declined", title, QT_TRANSLATE_NOOP("Gallery", "Declined by the other side"), on_page,
                QSize(520, 240), play({.send = {{"a.png", 300'000}}, .outgoingEnd = outgoing(FileUpdateKind::declined)})});
  shots.append({"file-cards", "failed", title, QT_TRANSLATE_NOOP("Gallery", "Receiving failed"), on_page,
                QSize(520, 240),
                play({.offer = {{"report.pdf", 2'000'000}}, .accept = true, .incomingEnd = FileUpdateKind::stopped})});
  // An empty file gives a progress of 0 out of 0 bytes, the case where a share of the total cannot
  // be computed by division.
  shots.append({"file-cards", "over-picture", title, QT_TRANSLATE_NOOP("Gallery", "Over the remote picture"),
                over_picture, QSize(520, 480),
                play({.offer = {{"photo.jpg", 1536}}, .send = {{"empty.txt", 0}}, .sentBytes = 0})});
  // Both directions have ended, so two finished cards stand over the picture.
  shots.append({"file-cards", "over-picture-done", title, QT_TRANSLATE_NOOP("Gallery", "Over the remote picture"),
                over_picture, QSize(520, 420),
                play({.offer = {{"report.pdf", 2'000'000}},
                      .accept = true,
                      .incomingEnd = FileUpdateKind::received,
                      .send = {{"a.png", 300'000}},
                      .outgoingEnd = outgoing(FileUpdateKind::delivered)})});
  return shots;
}

}  // namespace nivor::ui::gallery
