/*
 * Connects the language setting with names, locales and translators. A changed setting emits
 * value_changed, on which LanguageSwitch swaps the installed translator, sets the default locale
 * and has the QML engine retranslate. The system setting is resolved from the desktop's list of
 * languages whenever the shown language is asked for. translate_to works beside this path: it uses
 * the same cached translators but leaves the installed one alone.
 */
#include "language.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QTranslator>

#include <array>

namespace nivor::ui {

namespace {

// Indexed by the enumerators' values, so the order must be that of AppLanguage.
constexpr std::array<const char*, 4> kLanguageNames{"system", "en", "th", "lo"};

// One translator per translated language, made on first use and kept for the
// process: the installed one and translate_to share it.
const QTranslator* translator_for(AppLanguage language) {
  static QTranslator* thai = nullptr;
  static QTranslator* lao = nullptr;
  QTranslator** slot = nullptr;
  QString file;
  if (language == AppLanguage::Th) {
    slot = &thai;
    file = QStringLiteral(":/nivor/ui/i18n/nivor_th.qm");
  } else if (language == AppLanguage::Lo) {
    slot = &lao;
    file = QStringLiteral(":/nivor/ui/i18n/nivor_lo.qm");
  } else {
    // System ends here too, so callers resolve it with shown_language first.
    return nullptr;
  }
  if (*slot == nullptr) {
    auto* translator = new QTranslator(QCoreApplication::instance());
    // A translator that failed to load is cached all the same: the warning comes once, and its
    // empty results make translate_to fall back to the source.
    if (!translator->load(file)) qWarning("ui: the translations %s are missing", qPrintable(file));
    *slot = translator;
  }
  return *slot;
}

// %n and %Ln as QCoreApplication::translate fills them, %Ln in the given
// language's number format.
QString fill_count(QString text, int n, const QLocale& locale) {
  // A negative count means there is none, so the markers stay.
  if (n < 0) return text;
  qsizetype at = 0;
  // Each % is checked for an optional L and then an n; anything else, such as %1, is stepped over.
  // With n = 5, "%n files" becomes "5 files".
  while ((at = text.indexOf(u'%', at)) != -1) {
    qsizetype length = 1;
    bool localised = false;
    if (at + length < text.size() && text.at(at + length) == u'L') {
      localised = true;
      ++length;
    }
    if (at + length < text.size() && text.at(at + length) == u'n') {
      ++length;
      const QString number = localised ? locale.toString(n) : QString::number(n);
      text.replace(at, length, number);
      at += number.size();
    } else {
      at += length;
    }
  }
  return text;
}

}  // namespace

QString language_name(AppLanguage language) {
  // at() throws for a value outside the enum.
  return QString::fromLatin1(kLanguageNames.at(static_cast<std::size_t>(language)));
}

AppLanguage language_from_name(const QString& name) {
  for (std::size_t i = 0; i < kLanguageNames.size(); ++i) {
    // The match is exact: "TH" falls through to System.
    if (name == QLatin1String(kLanguageNames[i])) return static_cast<AppLanguage>(i);
  }
  return AppLanguage::System;
}

AppLanguage device_language(const QStringList& locales) {
  for (const QString& name : locales) {
    // QLocale canonicalises the code (deprecated codes such as "iw" come back
    // as their current ones); a name it does not know gives C.
    const QLocale::Language language = QLocale(name).language();
    // The first match wins: "de_DE", "th_TH", "en_US" gives Thai.
    if (language == QLocale::English) return AppLanguage::En;
    if (language == QLocale::Thai) return AppLanguage::Th;
    if (language == QLocale::Lao) return AppLanguage::Lo;
  }
  return AppLanguage::En;
}

AppLanguage shown_language(AppLanguage setting) {
  return setting == AppLanguage::System ? device_language(QLocale::system().uiLanguages()) : setting;
}

LanguageSetting::LanguageSetting(PreferenceStore& preferences, QObject* parent)
    : QObject(parent), preferences_(preferences) {}

void LanguageSetting::load() {
  const QVariant stored = preferences_.value(QString::fromLatin1(kKey));
  const AppLanguage language =
      stored.typeId() == QMetaType::QString ? language_from_name(stored.toString()) : AppLanguage::System;
  // No signal without a change, so loading the default does not retranslate the UI.
  if (language == value_) return;
  value_ = language;
  emit value_changed();
}

void LanguageSetting::choose(LanguageNames::Value language) {
  // language_name would throw on such a value.
  if (language < AppLanguage::System || language > AppLanguage::Lo) return;
  if (language != value_) {
    value_ = language;
    emit value_changed();
  }
  // Written even when the value is unchanged, so choosing the same language again retries a failed
  // store.
  if (!preferences_.set_value(QString::fromLatin1(kKey), language_name(language))) {
    qWarning("ui: the language choice could not be stored; it holds until the app ends");
  }
}

QLocale LanguageSetting::locale() const {
  return value_ == AppLanguage::System ? QLocale::c() : QLocale(language_name(value_));
}

QString translate_to(AppLanguage language, const char* context, const char* source, int n) {
  const AppLanguage shown = shown_language(language);
  QString text;
  // n picks the plural form here, but QTranslator leaves %n in the text; fill_count puts the
  // number in.
  if (const QTranslator* translator = translator_for(shown)) text = translator->translate(context, source, nullptr, n);
  if (text.isEmpty()) text = QString::fromUtf8(source);
  return fill_count(std::move(text), n, QLocale(language_name(shown)));
}

LanguageSwitch::LanguageSwitch(LanguageSetting& setting, QQmlEngine& engine, QObject* parent)
    : QObject(parent), setting_(&setting), engine_(&engine) {
  connect(&setting, &LanguageSetting::value_changed, this, &LanguageSwitch::apply);
  // The signal reports only later changes, so the present value is applied here.
  apply();
}

LanguageSwitch::~LanguageSwitch() {
  // Only uninstalled, not deleted: the translator belongs to the cache in translator_for.
  if (installed_ != nullptr) QCoreApplication::removeTranslator(installed_);
}

void LanguageSwitch::apply() {
  if (!setting_) return;
  const AppLanguage shown = shown_language(setting_->value());
  // installTranslator takes a non-const pointer. For English this is null, so the old translator
  // goes and the source texts show.
  auto* wanted = const_cast<QTranslator*>(translator_for(shown));
  if (wanted != installed_) {
    if (installed_ != nullptr) QCoreApplication::removeTranslator(installed_);
    if (wanted != nullptr) QCoreApplication::installTranslator(wanted);
    installed_ = wanted;
  }
  const QString code = language_name(shown);
  // Set before retranslate, because the bindings evaluated again there may format with the default
  // locale.
  QLocale::setDefault(QLocale(code));
  if (engine_) {
    engine_->setUiLanguage(code);
    engine_->retranslate();
  }
}

}  // namespace nivor::ui
