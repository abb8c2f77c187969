/*
 * Keeps an installation's id, new flag and source in the preference store and reports them to the
 * core. Loading writes them if no id is stored, reads them back into an object, sends them and
 * publishes that object through a global pointer, while the caller owns it. An approved session
 * later clears the flag in the store, the object and the core. The object keeps references to the
 * store and the core, so both must outlive it.
 */
#include "install_facts.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <array>
#include <cstdint>

namespace nivor::ui {

namespace {

// Does not own the object; the pointer returned by load does.
InstallFacts* g_install_facts = nullptr;

// Lower-case hex of bytes from the system's secure random source.
std::optional<QString> new_install_id() {
  // fillRange writes 32-bit words: 16 bytes are 4 words and give 32 hex digits. The byte count
  // must stay a multiple of 4, or the copy below would read past the array.
  std::array<std::uint32_t, kInstallIdBytes / 4> words{};
  QRandomGenerator* random = QRandomGenerator::system();
  if (random == nullptr) return std::nullopt;
  random->fillRange(words.data(), static_cast<qsizetype>(words.size()));
  const QByteArray bytes(reinterpret_cast<const char*>(words.data()), kInstallIdBytes);
  return QString::fromLatin1(bytes.toHex());
}

QString install_fact_text(const PreferenceStore& preferences, const char* key) {
  return preferences.value(QString::fromLatin1(key)).toString();
}

}  // namespace

InstallFacts::InstallFacts(PreferenceStore& preferences, ServicesCore& core)
    : preferences_(preferences), core_(core) {}

InstallFacts::~InstallFacts() {
  // A later load may have published another object, which must stay current.
  if (g_install_facts == this) g_install_facts = nullptr;
}

InstallFacts* InstallFacts::current() { return g_install_facts; }

std::expected<std::unique_ptr<InstallFacts>, QString> InstallFacts::load(PreferenceStore& preferences,
                                                                          ServicesCore& core) {
  // The id alone decides; when one is stored, nothing is written.
  if (install_fact_text(preferences, kInstallIdKey).isEmpty()) {
    const std::optional<QString> id = new_install_id();
    if (!id) return std::unexpected(QString::fromLatin1(kNoSystemRandomness));
    // In this order: a start that stops half-way makes a new id next time.
    if (!preferences.set_value(QString::fromLatin1(kInstallIdKey), *id) ||
        !preferences.set_value(QString::fromLatin1(kInstallNewKey), true) ||
        !preferences.set_value(QString::fromLatin1(kInstallSourceKey), QString())) {
      return std::unexpected(QString::fromLatin1(kInstallFactsNotStored));
    }
  }
  std::unique_ptr<InstallFacts> facts(new InstallFacts(preferences, core));
  // The members must be read before send, which passes them on.
  facts->read();
  facts->send();
  // Published last, so an exception from the core leaves the pointer as it was.
  g_install_facts = facts.get();
  return facts;
}

void InstallFacts::read() {
  id_ = install_fact_text(preferences_, kInstallIdKey);
  // Absent reads as false; a settings file keeps booleans as "true"/"false".
  is_new_ = preferences_.value(QString::fromLatin1(kInstallNewKey)).toBool();
  source_ = install_fact_text(preferences_, kInstallSourceKey);
}

void InstallFacts::send() const { core_.set_install_facts(id_, is_new_, source_); }

bool InstallFacts::approvedSession() {
  if (!preferences_.value(QString::fromLatin1(kInstallNewKey)).toBool()) return true;
  // The store goes first: if it refuses, the member and the core keep the old state and a later
  // call tries again.
  if (!preferences_.set_value(QString::fromLatin1(kInstallNewKey), false)) return false;
  is_new_ = false;
  send();
  return true;
}

void noteApprovedSession() {
  InstallFacts* facts = InstallFacts::current();
  if (facts != nullptr && !facts->approvedSession()) qWarning("%s", kInstallFactsNotStored);
}

}  // namespace nivor::ui
