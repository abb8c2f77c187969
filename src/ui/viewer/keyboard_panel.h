#pragma once

// The keyboard panel's keys: the special keys a phone-sized keyboard lacks,
// the modifiers (held for the next key, or with ready shortcuts), and where
// their key events go (RemoteKeyboard).

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQmlIntegration>

#include <cstdint>
#include <memory>
#include <vector>

#include "remote_keyboard.h"

namespace nivor::ui::quick_share {

// USB HID usages of the keyboard page (page 7 << 16 | usage).
namespace usage {
inline constexpr std::uint32_t kLeftControl = 0x700E0;
inline constexpr std::uint32_t kLeftShift = 0x700E1;
inline constexpr std::uint32_t kLeftAlt = 0x700E2;
inline constexpr std::uint32_t kLeftMeta = 0x700E3;
inline constexpr std::uint32_t kA = 0x70004;
inline constexpr std::uint32_t kC = 0x70006;
inline constexpr std::uint32_t kR = 0x70015;
inline constexpr std::uint32_t kV = 0x70019;
inline constexpr std::uint32_t kX = 0x7001B;
inline constexpr std::uint32_t kZ = 0x7001D;
inline constexpr std::uint32_t k3 = 0x70020;
inline constexpr std::uint32_t k4 = 0x70021;
inline constexpr std::uint32_t kEnter = 0x70028;
inline constexpr std::uint32_t kEscape = 0x70029;
inline constexpr std::uint32_t kBackspace = 0x7002A;
inline constexpr std::uint32_t kTab = 0x7002B;
inline constexpr std::uint32_t kSpace = 0x7002C;
inline constexpr std::uint32_t kRight = 0x7004F;
inline constexpr std::uint32_t kLeft = 0x70050;
inline constexpr std::uint32_t kDown = 0x70051;
inline constexpr std::uint32_t kUp = 0x70052;
}  // namespace usage

// This computer is not an Apple one: the session's key translation swaps
// Control and Command towards a Mac, so the panel pre-swaps them then.
inline constexpr bool kThisComputerIsApple = false;

// A RemoteKeyboard that QML can hand to the panel.
class RemoteKeys : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the session")

 public:
  explicit RemoteKeys(std::shared_ptr<RemoteKeyboard> keyboard, QObject* parent = nullptr)
      : QObject(parent), keyboard_(std::move(keyboard)) {}
  std::shared_ptr<RemoteKeyboard> keyboard() const { return keyboard_; }

 private:
  std::shared_ptr<RemoteKeyboard> keyboard_;
};

struct KeyShortcut {
  const char* label;    // the tile's title, the same in every language
  const char* caption;  // translated in context "KeyboardPanel"; may be untranslated (see below)
  std::vector<std::uint32_t> keys;
  bool special = false;  // Ctrl+Alt+Del: the remote's system key, no keys
  bool translated = true;
};

struct KeyModifier {
  const char* label;  // key cap
  const char* short_label;
  std::uint32_t key;
  std::vector<KeyShortcut> shortcuts;
};

struct PlainKey {
  const char* label;
  std::uint32_t key;
};

const std::vector<KeyModifier>& pc_modifiers();
const std::vector<KeyModifier>& mac_modifiers();
std::vector<PlainKey> plain_keys(bool target_is_mac);

// The usage sent for `key`: Control and Meta are exchanged when this
// computer and the target differ in being Apple ones.
std::uint32_t usage_of(std::uint32_t key, bool target_is_mac, bool this_is_apple = kThisComputerIsApple);

// The panel's state: the held modifiers and the open shortcut menu.
class KeyboardPanelModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(nivor::ui::quick_share::RemoteKeys* keyboard READ keys WRITE set_keys NOTIFY keyboard_changed)
  Q_PROPERTY(bool targetIsMac READ target_is_mac WRITE set_target_is_mac NOTIFY target_changed)
  // [{label, short}] in the target's order.
  Q_PROPERTY(QVariantList modifiers READ modifiers NOTIFY target_changed)
  // [{label}]
  Q_PROPERTY(QVariantList plainKeys READ plain_key_list NOTIFY target_changed)
  // Labels of the held modifiers, in the order they were pressed.
  Q_PROPERTY(QStringList held READ held NOTIFY held_changed)
  // The label of the modifier whose menu is open; "" for none.
  Q_PROPERTY(QString openModifier READ open_modifier NOTIFY open_changed)
  // [{label, caption, translated, special}] of the open modifier.
  Q_PROPERTY(QVariantList shortcuts READ shortcuts NOTIFY open_changed)

 public:
  explicit KeyboardPanelModel(QObject* parent = nullptr);
  ~KeyboardPanelModel() override;

  // For tests and for screens that hold a keyboard in C++.
  void set_keyboard(std::shared_ptr<RemoteKeyboard> keyboard);
  void set_this_is_apple(bool apple) { this_is_apple_ = apple; }

  RemoteKeys* keys() const { return keys_; }
  void set_keys(RemoteKeys* keys);
  bool target_is_mac() const { return target_is_mac_; }
  void set_target_is_mac(bool mac);
  QVariantList modifiers() const;
  QVariantList plain_key_list() const;
  QStringList held() const;
  QString open_modifier() const;
  QVariantList shortcuts() const;

  Q_INVOKABLE void pressPlain(int index);
  Q_INVOKABLE void tapModifier(const QString& label);
  Q_INVOKABLE void hold(const QString& label);
  Q_INVOKABLE void sendShortcut(const QString& modifier, int index);
  Q_INVOKABLE void closeMenu();
  Q_INVOKABLE void releaseModifiers();
  // The application went to the background: forget without releasing.
  Q_INVOKABLE void forgetHeld();

 signals:
  void keyboard_changed();
  void target_changed();
  void held_changed();
  void open_changed();
  void ctrlAltDelChosen();

 private:
  const std::vector<KeyModifier>& set() const { return target_is_mac_ ? mac_modifiers() : pc_modifiers(); }
  const KeyModifier* find(const QString& label) const;
  void send(std::uint32_t key, bool down);

  QPointer<RemoteKeys> keys_;
  std::shared_ptr<RemoteKeyboard> keyboard_;
  bool target_is_mac_ = false;
  bool this_is_apple_ = kThisComputerIsApple;
  std::vector<const KeyModifier*> held_;
  const KeyModifier* open_ = nullptr;
};

}  // namespace nivor::ui::quick_share
