#pragma once

// The sharing menu's state and the menu built from it each time it opens.
// While this computer is shared the window hides behind it and the menu
// carries the share's actions. GUI thread only.

#include <QString>

#include <optional>
#include <vector>

#include "nivor/shell/native_texts.h"

namespace nivor::shell {

enum class MenuAction { none, open, clipboard, send_files, stop, quit };

struct MenuEntry {
  enum class Kind { text, action, separator };
  Kind kind = Kind::separator;
  QString text;
  MenuAction action = MenuAction::none;
  bool checkable = false;
  bool checked = false;

  bool operator==(const MenuEntry&) const = default;
};

class SharingBar {
 public:
  explicit SharingBar(const NativeTexts& texts, QString version = {});

  // Sets the sharing text; the tooltip follows it.
  void show(const QString& sharing_text);
  // Ends the sharing state and clears the share's flags.
  void hide();

  const std::optional<QString>& sharing_text() const { return sharing_text_; }
  QString tooltip() const { return sharing_text_.value_or(QStringLiteral("Nivor")); }
  // "Nivor <version>", or "Nivor" without a version.
  QString version_text() const;

  void set_clipboard(bool possible, bool open) {
    clipboard_possible_ = possible;
    clipboard_open_ = open;
  }
  void set_files_possible(bool possible) { files_possible_ = possible; }

  // The menu as it is shown now.
  std::vector<MenuEntry> menu() const;

 private:
  const NativeTexts& texts_;
  QString version_;
  std::optional<QString> sharing_text_;
  bool clipboard_possible_ = false;
  bool clipboard_open_ = false;
  bool files_possible_ = false;
};

}  // namespace nivor::shell
