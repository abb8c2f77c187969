/*
 * Runs the file channel against a real window: dropping files, picking them in a dialog and
 * revealing them in a file manager. Requests go from the UI end through the hub to
 * FileChannel::handle, while drag events reach drop_event through the window's drop handler. What
 * the channel sends back is recorded in order, so the tests can compare whole message sequences.
 * Picker and revealer are passed in, and a test that needs neither passes null. The reveal test
 * talks to a fake file manager on its own D-Bus bus.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "nivor/shell/file_channel.h"
#include "nivor/shell/main_window.h"
#include "nivor/shell/native_texts.h"
#include "shell_test_support.h"

namespace nivor::shell {
namespace {

using testing::call_and_wait;
using testing::run_until;

// A folder with two files, a folder and a link to nothing.
struct Files {
  // The target "gone" is never created, so the link stays broken. The empty file is there because
  // a size of 0 must not be mistaken for a file that can't be read.
  Files() {
    write("a.txt", "abc");
    write("empty.bin", "");
    QDir(dir.path()).mkdir("folder");
    QFile::link(dir.filePath("gone"), dir.filePath("dangling"));
  }
  void write(const QString& name, const QByteArray& bytes) {
    QFile file(dir.filePath(name));
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
  }
  // Keeps the order of the names, which the expected "dropped" list relies on.
  QList<QUrl> urls(const QStringList& names) const {
    QList<QUrl> out;
    for (const QString& name : names) out.push_back(QUrl::fromLocalFile(dir.filePath(name)));
    return out;
  }
  QTemporaryDir dir;
};

// The window and the channel, with what the UI end was sent.
struct DropFixture {
  // FileChannel is handed the hub, the window and the texts, so they are declared before it:
  // members are built in order of declaration. Picker and revealer are null because dropping uses
  // neither.
  DropFixture() : files(hub, window, texts, nullptr, nullptr) {
    window.set_drop_handler([this](QEvent* e) { return files.drop_event(e); });
    hub.set_handler(End::host, "nivor/files",
                    [this](const QString& m, const QVariant& a, Responder r) { files.handle(m, a, std::move(r)); });
    hub.set_handler(End::ui, "nivor/files", [this](const QString& m, const QVariant& a, Responder r) {
      sent.push_back({m, a});
      r.value();
    });
  }
  // files is destroyed before window, since members go in reverse order. Clearing the handler
  // first keeps a late event from calling into a channel that is gone.
  ~DropFixture() { window.set_drop_handler({}); }

  // sendEvent delivers the event before it returns, so the event and its data can live on the
  // stack. The result tells whether the window took the event.
  bool drag(QEvent::Type type, const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    if (type == QEvent::Drop) {
      QDropEvent event(QPointF(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(&window, &event);
      return event.isAccepted();
    }
    // Copy and move are both offered, so the check on dropAction shows that the channel picks copy
    // itself; a move could make the source delete the user's file.
    QDragEnterEvent event(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &event);
    return event.isAccepted() && event.dropAction() == Qt::CopyAction;
  }
  void leave() {
    QDragLeaveEvent event;
    QCoreApplication::sendEvent(&window, &event);
  }
  // A fixed wait, for checking that nothing was sent: there is no condition to poll for.
  void settle() { testing::run_for(std::chrono::milliseconds(100)); }

  ChannelHub hub;
  MainWindow window;
  NativeTexts texts;
  FileChannel files;
  std::vector<std::pair<QString, QVariant>> sent;
};

TEST(Files, DropsOfRegularFilesOnlyWhileAccepted) {
  Files f;
  DropFixture d;
  const QList<QUrl> dropped = f.urls({"a.txt", "folder", "empty.bin", "dangling"});

  EXPECT_FALSE(d.drag(QEvent::DragEnter, dropped)) << "drops are off until the UI program asks";
  EXPECT_FALSE(d.drag(QEvent::Drop, dropped));
  d.settle();
  EXPECT_TRUE(d.sent.empty());

  // Switches drops on the way the UI end does it, through the channel. The wait matters, because
  // accepting() changes when the handler runs and not when the call is made.
  call_and_wait(d.hub, End::ui, "nivor/files", "acceptDrops", QVariantMap{{"on", true}});
  ASSERT_TRUE(d.files.accepting());
  EXPECT_FALSE(d.drag(QEvent::DragEnter, {QUrl("https://example.com/a.txt")})) << "no local file: no copy";
  EXPECT_TRUE(d.drag(QEvent::DragEnter, dropped));
  d.leave();
  EXPECT_TRUE(d.drag(QEvent::DragEnter, dropped));
  EXPECT_TRUE(d.drag(QEvent::Drop, dropped));
  // Two messages for enter and leave, one for the second enter, and two for the drop: dragging
  // ends first, then the files follow. The refused web address adds none.
  ASSERT_TRUE(run_until([&d] { return d.sent.size() == 5; }));
  // The folder and the broken link are left out without an error. "abc" gives size 3 and the empty
  // file stays in with 0.
  const std::vector<std::pair<QString, QVariant>> expected{
      {"dragging", true}, {"dragging", false}, {"dragging", true}, {"dragging", false},
      {"dropped", QVariantList{QVariantMap{{"name", "a.txt"}, {"path", f.dir.filePath("a.txt")}, {"size", qint64{3}}},
                               QVariantMap{{"name", "empty.bin"}, {"path", f.dir.filePath("empty.bin")},
                                           {"size", qint64{0}}}}}};
  EXPECT_EQ(d.sent, expected);

  // Only folders: an empty list.
  d.sent.clear();
  // The drop is accepted though it holds nothing to send, and the UI end learns that from the
  // empty list.
  EXPECT_TRUE(d.drag(QEvent::Drop, f.urls({"folder"})));
  ASSERT_TRUE(run_until([&d] { return d.sent.size() == 2; }));
  EXPECT_EQ(d.sent[1], (std::pair<QString, QVariant>{"dropped", QVariantList{}}));

  // Anything but a Bool switches drops off.
  call_and_wait(d.hub, End::ui, "nivor/files", "acceptDrops", QVariantMap{{"on", 1}});
  EXPECT_FALSE(d.files.accepting());
  auto other = call_and_wait(d.hub, End::ui, "nivor/files", "share");
  EXPECT_TRUE(std::holds_alternative<NotImplemented>(*other));
}

TEST(Files, PickOneDialogAtATime) {
  Files f;
  ChannelHub hub;
  MainWindow window;
  NativeTexts texts;
  FileChannel files(hub, window, texts, make_dialog_picker(), nullptr);
  hub.set_handler(End::host, "nivor/files",
                  [&files](const QString& m, const QVariant& a, Responder r) { files.handle(m, a, std::move(r)); });
  // The picker owns its dialog, so the test looks for it among the application's top-level
  // widgets. Asking for a visible one passes over a dialog that was closed but not deleted yet.
  const auto open_dialog = [] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* d = qobject_cast<QFileDialog*>(w); d != nullptr && d->isVisible()) return d;
    }
    // The cast gives both returns the same type, which a lambda without a stated return type
    // needs.
    return static_cast<QFileDialog*>(nullptr);
  };

  // Both rounds use the same channel, and cancelling comes first. The second round therefore also
  // shows that a cancelled dialog makes room for the next one.
  for (const bool choose : {false, true}) {
    SCOPED_TRACE(choose ? "chosen" : "cancelled");
    std::optional<ChannelReply> first;
    // A plain call, because the reply comes when the dialog closes and the test must go on to
    // close it.
    hub.call(End::ui, "nivor/files", "pick", QVariantMap{{"max", 5}}, [&first](const ChannelReply& r) { first = r; });
    ASSERT_TRUE(run_until([&] { return open_dialog() != nullptr; }));
    QFileDialog* dialog = open_dialog();
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "Send");
    // Answered while the first dialog is still open, with the same null that a cancelled pick
    // gives.
    auto second = call_and_wait(hub, End::ui, "nivor/files", "pick");
    ASSERT_TRUE(second && std::holds_alternative<QVariant>(*second));
    EXPECT_TRUE(std::get<QVariant>(*second).isNull()) << "a second dialog is refused";
    EXPECT_FALSE(first.has_value()) << "the first dialog stays";
    if (choose) {
      // The folder comes first, because the name typed below is relative to it.
      dialog->setDirectory(f.dir.path());
      // Qt's own dialog gives its name field this object name. A native dialog has no such child,
      // hence the null check.
      auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
      ASSERT_NE(name, nullptr);
      name->setText("a.txt");
      // accept() is protected in QFileDialog but public in QDialog. It is virtual, so the call
      // through the base still runs the file dialog's version.
      static_cast<QDialog*>(dialog)->accept();
    } else {
      dialog->reject();
    }
    ASSERT_TRUE(run_until([&first] { return first.has_value(); }));
    ASSERT_TRUE(std::holds_alternative<QVariant>(*first));
    if (choose) {
      EXPECT_EQ(std::get<QVariant>(*first),
                (QVariantList{QVariantMap{{"name", "a.txt"}, {"path", f.dir.filePath("a.txt")}, {"size", qint64{3}}}}));
    } else {
      EXPECT_TRUE(std::get<QVariant>(*first).isNull()) << "cancelled";
    }
  }
}

TEST(Files, APhotoPickAsksForOnePicture) {
  ChannelHub hub;
  MainWindow window;
  NativeTexts texts;
  FileChannel files(hub, window, texts, make_dialog_picker(), nullptr);
  hub.set_handler(End::host, "nivor/files",
                  [&files](const QString& m, const QVariant& a, Responder r) { files.handle(m, a, std::move(r)); });
  std::optional<ChannelReply> answer;
  // The kind changes the title, the button and the filter; a pick without a kind had "Send" on its
  // button.
  hub.call(End::ui, "nivor/files", "pick", QVariantMap{{"max", 1}, {"kind", "photo"}},
           [&answer](const ChannelReply& r) { answer = r; });
  QFileDialog* dialog = nullptr;
  ASSERT_TRUE(run_until([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* d = qobject_cast<QFileDialog*>(w); d != nullptr && d->isVisible()) dialog = d;
    }
    return dialog != nullptr;
  }));
  EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
  EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "Choose");
  EXPECT_EQ(dialog->windowTitle(), "Choose a profile photo");
  ASSERT_EQ(dialog->nameFilters().size(), 1);
  EXPECT_TRUE(dialog->nameFilters()[0].startsWith("Pictures (*.png *.jpg *.jpeg"));
  // Closing the dialog brings the reply, and the test waits for it because the callback writes to
  // a local variable of this function.
  dialog->reject();
  ASSERT_TRUE(run_until([&answer] { return answer.has_value(); }));
}

// The class info sets the D-Bus interface name. Without it Qt would make one up from the class
// name, and a call to the standard interface would not find ShowItems.
class FakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public slots:
  // The second text is not used but has to be there: D-Bus picks a slot by its argument types.
  void ShowItems(const QStringList& uris, const QString&) { shown.push_back(uris); }

 public:
  std::vector<QStringList> shown;
};

TEST(Files, RevealGoesToTheFileManagerElseOpensTheFolder) {
  // A bus of its own keeps the test from opening windows in the file manager of whoever runs it.
  testing::PrivateBus bus;
  ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
  QDBusConnection service = QDBusConnection::connectToBus(bus.address, "fake-file-manager");
  FakeFileManager fake;
  // The object is registered before the name, so a caller that sees the name also finds the
  // object.
  ASSERT_TRUE(service.registerObject("/org/freedesktop/FileManager1", &fake, QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));

  std::vector<QUrl> opened;
  DropFixture d;
  FileChannel files(d.hub, d.window, d.texts, nullptr,
                    make_file_manager_revealer(QDBusConnection::connectToBus(bus.address, "files-client"),
                                               [&opened](const QUrl& url) { opened.push_back(url); }));
  // Takes the place of the handler the fixture set for its own FileChannel, which has no revealer.
  d.hub.set_handler(End::host, "nivor/files",
                    [&files](const QString& m, const QVariant& a, Responder r) { files.handle(m, a, std::move(r)); });

  // Four entries go in and two come out: the relative path and the number are dropped, and the
  // order of the rest is kept. A space travels as %20 in the URI.
  call_and_wait(d.hub, End::ui, "nivor/files", "reveal",
                QVariantMap{{"paths", QVariantList{"/tmp/in box/a b.txt", "relative.txt", 7, "/tmp/c.txt"}}});
  ASSERT_TRUE(run_until([&fake] { return !fake.shown.empty(); }));
  EXPECT_EQ(fake.shown[0], (QStringList{"file:///tmp/in%20box/a%20b.txt", "file:///tmp/c.txt"}));

  // With no usable path there is nothing to point at, so the download folder opens, and the file
  // manager is not needed for that.
  const struct {
    const char* name;
    QVariant arguments;
    QUrl opened;
  } empty_cases[] = {
      {"no paths", QVariantMap{{"paths", QVariantList{}}},
       QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation))},
      {"paths of another type", QVariantMap{{"paths", "/tmp/a"}},
       QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation))},
  };
  for (const auto& c : empty_cases) {
    SCOPED_TRACE(c.name);
    opened.clear();
    call_and_wait(d.hub, End::ui, "nivor/files", "reveal", c.arguments);
    // Checked without polling, so the folder must have been opened by the time the reply is in.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], c.opened);
  }

  // No file manager on the bus: the folder opens instead, in time.
  service.unregisterService("org.freedesktop.FileManager1");
  opened.clear();
  call_and_wait(d.hub, End::ui, "nivor/files", "reveal", QVariantMap{{"paths", QVariantList{"/tmp/in box/a.txt"}}});
  // The fallback starts after the bus call has failed, which can be later than the reply, so this
  // one is polled for. The folder that held the file opens, not the file.
  ASSERT_TRUE(run_until([&opened] { return !opened.empty(); }));
  EXPECT_EQ(opened[0], QUrl::fromLocalFile("/tmp/in box"));
}

}  // namespace
}  // namespace nivor::shell

#include "files_test.moc"
