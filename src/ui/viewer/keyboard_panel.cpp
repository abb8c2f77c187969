/*
 * Turns taps on an on-screen key panel into key presses for a remote computer. Fixed tables
 * describe the modifiers, their shortcut menus and the plain keys; the model exposes them as lists
 * and tracks one open menu and the modifiers held down. Key events pass through send(), which
 * adapts Control and Meta to the two platforms and hands them to the current keyboard. A modifier
 * pressed at the remote must be released through the same keyboard and target setting, so both
 * setters release before they switch.
 */
#include "keyboard_panel.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QVariantMap>

#include <algorithm>

namespace nivor::ui::quick_share {

namespace {

// Marks a caption for translation but leaves the text as it is; the reader of shortcuts() has to
// translate it.
#define CAPTION(text) QT_TRANSLATE_NOOP("KeyboardPanel", text)

using namespace ::nivor::ui::quick_share::usage;

}  // namespace

// Built once and never changed, so the model can keep plain pointers to its entries in open_ and
// held_. Key lists start with the modifier because sendShortcut() presses them in this order.
const std::vector<KeyModifier>& pc_modifiers() {
  static const std::vector<KeyModifier> modifiers{
      {"Ctrl",
       "Ctrl",
       kLeftControl,
       {{"Ctrl + C", CAPTION("Copy"), {kLeftControl, kC}},
        {"Ctrl + V", CAPTION("Paste"), {kLeftControl, kV}},
        {"Ctrl + X", CAPTION("Cut"), {kLeftControl, kX}},
        {"Ctrl + Z", CAPTION("Undo"), {kLeftControl, kZ}},
        {"Ctrl + A", CAPTION("Select all"), {kLeftControl, kA}},
        {"Ctrl+Alt+Del", CAPTION("Windows only"), {}, true}}},
      {"Shift",
       "Shift",
       kLeftShift,
       {{"Shift + ←", CAPTION("Select left"), {kLeftShift, kLeft}},
        {"Shift + →", CAPTION("Select right"), {kLeftShift, kRight}},
        {"Shift + ↑", CAPTION("Select up"), {kLeftShift, kUp}},
        {"Shift + ↓", CAPTION("Select down"), {kLeftShift, kDown}},
        {"Shift + Alt", CAPTION("Switch language"), {kLeftShift, kLeftAlt}}}},
      {"Alt", "Alt", kLeftAlt, {}},
      {"Win", "Win", kLeftMeta, {}},
  };
  return modifiers;
}

const std::vector<KeyModifier>& mac_modifiers() {
  static const std::vector<KeyModifier> modifiers{
      {"⌘ Cmd",
       "⌘",
       kLeftMeta,
       {{"⌘ C", CAPTION("Copy"), {kLeftMeta, kC}},
        {"⌘ V", CAPTION("Paste"), {kLeftMeta, kV}},
        {"⌘ X", CAPTION("Cut"), {kLeftMeta, kX}},
        {"⌘ R", CAPTION("Reload"), {kLeftMeta, kR}},
        // A product name: the same in every language.
        {"⌘ Space", "Spotlight", {kLeftMeta, kSpace}, false, false},
        {"⌘ ⇧ 3", CAPTION("Capture whole screen"), {kLeftMeta, kLeftShift, k3}},
        {"⌘ ⇧ 4", CAPTION("Capture part of the screen"), {kLeftMeta, kLeftShift, k4}}}},
      {"⇧ Shift", "⇧", kLeftShift, {}},
      {"⌥ Opt", "⌥", kLeftAlt, {}},
      {"⌃ Ctrl", "⌃", kLeftControl, {}},
  };
  return modifiers;
}

// The order matters: pressPlain() takes an index into this same list as shown by plain_key_list().
std::vector<PlainKey> plain_keys(bool target_is_mac) {
  return {{"Esc", kEscape}, {"Tab", kTab},        {"←", kLeft},
          {"↑", kUp},       {"↓", kDown},         {"→", kRight},
          {"⌫", kBackspace}, {target_is_mac ? "return" : "Enter", kEnter}};
}

// Swaps left Control and left Meta when exactly one of the two sides is Apple. From an Apple
// device to a PC, the shortcut {kLeftControl, kC} goes out as kLeftMeta, kC; between two Macs or
// two PCs keys pass unchanged.
std::uint32_t usage_of(std::uint32_t key, bool target_is_mac, bool this_is_apple) {
  if (target_is_mac == this_is_apple) return key;
  if (key == kLeftControl) return kLeftMeta;
  if (key == kLeftMeta) return kLeftControl;
  return key;
}

KeyboardPanelModel::KeyboardPanelModel(QObject* parent) : QObject(parent) {
  // The cast gives null when no GUI application exists, and the application state is then not
  // watched.
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
      if (state != Qt::ApplicationActive) forgetHeld();
    });
  }
}

KeyboardPanelModel::~KeyboardPanelModel() {
  // Keys left down at the remote would stay down there.
  for (const KeyModifier* m : held_) send(m->key, false);
}

void KeyboardPanelModel::set_keyboard(std::shared_ptr<RemoteKeyboard> keyboard) {
  // Released while the old keyboard is still set, so the key-ups reach the remote that got the
  // key-downs.
  releaseModifiers();
  keyboard_ = std::move(keyboard);
}

void KeyboardPanelModel::set_keys(RemoteKeys* keys) {
  if (keys == keys_) return;
  set_keyboard(keys ? keys->keyboard() : nullptr);
  keys_ = keys;
  emit keyboard_changed();
}

void KeyboardPanelModel::set_target_is_mac(bool mac) {
  if (mac == target_is_mac_) return;
  closeMenu();
  // Has to come before the new value: usage_of() depends on it, and a Control pressed as Meta
  // would otherwise be released as Control.
  releaseModifiers();
  target_is_mac_ = mac;
  emit target_changed();
}

QVariantList KeyboardPanelModel::modifiers() const {
  QVariantList list;
  for (const KeyModifier& m : set()) {
    list.append(QVariantMap{{QStringLiteral("label"), QString::fromUtf8(m.label)},
                            {QStringLiteral("short"), QString::fromUtf8(m.short_label)}});
  }
  return list;
}

QVariantList KeyboardPanelModel::plain_key_list() const {
  QVariantList list;
  for (const PlainKey& k : plain_keys(target_is_mac_)) {
    list.append(QVariantMap{{QStringLiteral("label"), QString::fromUtf8(k.label)}});
  }
  return list;
}

QStringList KeyboardPanelModel::held() const {
  QStringList labels;
  for (const KeyModifier* m : held_) labels.append(QString::fromUtf8(m->label));
  return labels;
}

QString KeyboardPanelModel::open_modifier() const { return open_ ? QString::fromUtf8(open_->label) : QString(); }

QVariantList KeyboardPanelModel::shortcuts() const {
  QVariantList list;
  if (!open_) return list;
  for (const KeyShortcut& s : open_->shortcuts) {
    list.append(QVariantMap{{QStringLiteral("label"), QString::fromUtf8(s.label)},
                            {QStringLiteral("caption"), QString::fromUtf8(s.caption)},
                            {QStringLiteral("translated"), s.translated},
                            {QStringLiteral("special"), s.special}});
  }
  return list;
}

// The label serves as the key, so it must match an entry of the current set exactly. An unknown
// one gives null, and the callers then do nothing more with it.
const KeyModifier* KeyboardPanelModel::find(const QString& label) const {
  for (const KeyModifier& m : set()) {
    if (QString::fromUtf8(m.label) == label) return &m;
  }
  return nullptr;
}

void KeyboardPanelModel::send(std::uint32_t key, bool down) {
  // Without a keyboard the event is dropped, while the panel's own state still changes.
  if (keyboard_) keyboard_->sendKeyboard(usage_of(key, target_is_mac_, this_is_apple_), down);
}

void KeyboardPanelModel::pressPlain(int index) {
  const std::vector<PlainKey> keys = plain_keys(target_is_mac_);
  if (index < 0 || index >= static_cast<int>(keys.size())) return;
  send(keys[index].key, true);
  send(keys[index].key, false);
  // Held modifiers last for one key: with Shift held, a tap on ← sends ← down, ← up, then Shift
  // up.
  releaseModifiers();
}

// A tap does one of three things: it releases a held modifier, closes this modifier's open menu,
// or opens that menu in place of another.
void KeyboardPanelModel::tapModifier(const QString& label) {
  const KeyModifier* m = find(label);
  if (!m) return;
  if (std::find(held_.begin(), held_.end(), m) != held_.end()) {
    closeMenu();
    std::erase(held_, m);
    send(m->key, false);
    emit held_changed();
  } else if (open_ == m) {
    closeMenu();
  } else {
    open_ = m;
    emit open_changed();
  }
}

void KeyboardPanelModel::hold(const QString& label) {
  closeMenu();
  const KeyModifier* m = find(label);
  // A second entry for the same modifier would send its key-down twice.
  if (!m || std::find(held_.begin(), held_.end(), m) != held_.end()) return;
  held_.push_back(m);
  send(m->key, true);
  emit held_changed();
}

void KeyboardPanelModel::sendShortcut(const QString& modifier, int index) {
  closeMenu();
  const KeyModifier* m = find(modifier);
  if (!m || index < 0 || index >= static_cast<int>(m->shortcuts.size())) return;
  const KeyShortcut& s = m->shortcuts[index];
  // A special entry has no keys of its own; whoever listens to the signal acts on it, and held
  // modifiers stay down.
  if (s.special) {
    emit ctrlAltDelChosen();
    return;
  }
  for (std::uint32_t key : s.keys) send(key, true);
  // Released in reverse, so the modifier spans the whole stroke: Ctrl down, C down, C up, Ctrl up.
  for (auto it = s.keys.rbegin(); it != s.keys.rend(); ++it) send(*it, false);
  releaseModifiers();
}

void KeyboardPanelModel::closeMenu() {
  if (!open_) return;
  open_ = nullptr;
  emit open_changed();
}

void KeyboardPanelModel::releaseModifiers() {
  if (held_.empty()) return;
  for (const KeyModifier* m : held_) send(m->key, false);
  held_.clear();
  emit held_changed();
}

// Unlike releaseModifiers(), this clears the panel's record without sending key-ups.
void KeyboardPanelModel::forgetHeld() {
  if (held_.empty()) return;
  held_.clear();
  emit held_changed();
}

}  // namespace nivor::ui::quick_share

#undef CAPTION
