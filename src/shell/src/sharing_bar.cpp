#include "nivor/shell/sharing_bar.h"

namespace nivor::shell {

SharingBar::SharingBar(const NativeTexts& texts, QString version) : texts_(texts), version_(std::move(version)) {}

void SharingBar::show(const QString& sharing_text) { sharing_text_ = sharing_text; }

void SharingBar::hide() {
  sharing_text_.reset();
  // show leaves these flags alone, so without this the next share would begin with the last one's
  // entries.
  clipboard_possible_ = clipboard_open_ = files_possible_ = false;
}

QString SharingBar::version_text() const {
  return version_.isEmpty() ? QStringLiteral("Nivor") : QStringLiteral("Nivor ") + version_;
}

std::vector<MenuEntry> SharingBar::menu() const {
  using Kind = MenuEntry::Kind;
  auto action = [this](const char* key, MenuAction what) {
    return MenuEntry{Kind::action, texts_.get(QString::fromLatin1(key)), what};
  };
  const MenuEntry separator{};
  std::vector<MenuEntry> entries{{Kind::text, version_text()}, separator};
  if (sharing_text_) {
    // Goes in unchanged: the bar window finds its label by comparing entry texts with the sharing
    // text.
    entries.push_back({Kind::text, *sharing_text_});
    entries.push_back(separator);
  }
  entries.push_back(action("openNivor", MenuAction::open));
  if (sharing_text_) {
    if (clipboard_possible_) {
      MenuEntry clipboard = action("shareClipboard", MenuAction::clipboard);
      clipboard.checkable = true;
      clipboard.checked = clipboard_open_;
      entries.push_back(clipboard);
    }
    if (files_possible_) entries.push_back(action("sendFiles", MenuAction::send_files));
    entries.push_back(action("stopSharing", MenuAction::stop));
  }
  entries.push_back(separator);
  entries.push_back(action("quitNivor", MenuAction::quit));
  return entries;
}

}  // namespace nivor::shell
