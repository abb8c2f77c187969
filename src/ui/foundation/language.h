#pragma once

// The language setting, the system's choice of language, and Qt's translators
// for Thai and Lao (English texts are the sources and need none).

#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQmlIntegration>

#include "nivor/ui/host.h"

class QQmlEngine;
class QTranslator;

namespace nivor::ui {

class LanguageNames : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(AppLanguage)
  QML_UNCREATABLE("an enumeration")

 public:
  // Capitalised because QML reads only such enumerators; the stored names
  // are lower case (language_name).
  enum Value { System, En, Th, Lo };
  Q_ENUM(Value)
};
using AppLanguage = LanguageNames::Value;

// "system", "en", "th", "lo"; the stored form.
QString language_name(AppLanguage language);
// The member named `name`; system for anything else.
AppLanguage language_from_name(const QString& name);

// The language the UI shows for the system setting: the first of `locales`
// (most preferred first, as QLocale::uiLanguages gives them) whose language is
// English, Thai or Lao; English when none is.
AppLanguage device_language(const QStringList& locales);

// en, th or lo: the language itself, or the device's for system.
AppLanguage shown_language(AppLanguage setting);

class LanguageSetting : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made at start-up")
  Q_PROPERTY(nivor::ui::LanguageNames::Value value READ value NOTIFY value_changed)
  Q_PROPERTY(QString name READ name NOTIFY value_changed)
  // "en", "th" or "lo": what the UI shows.
  Q_PROPERTY(QString shown READ shown NOTIFY value_changed)

 public:
  static constexpr const char* kKey = "language";

  explicit LanguageSetting(PreferenceStore& preferences, QObject* parent = nullptr);

  // Reads the stored choice; an unknown one reads as system.
  void load();
  // Takes effect at once; then stored. A failed store keeps the choice for
  // this run.
  Q_INVOKABLE void choose(nivor::ui::LanguageNames::Value language);

  AppLanguage value() const { return value_; }
  QString name() const { return language_name(value_); }
  QString shown() const { return language_name(shown_language(value_)); }
  // The locale of the choice; QLocale::c() stands for "none" (system).
  QLocale locale() const;

 signals:
  void value_changed();

 private:
  PreferenceStore& preferences_;
  AppLanguage value_ = AppLanguage::System;
};

// Translates `source` of `context` into `language` without changing what the
// UI shows (system means the device's language). `n` fills %n and chooses the
// plural form when not -1. English, and a text without a translation, give
// the source itself.
QString translate_to(AppLanguage language, const char* context, const char* source, int n = -1);

// Keeps the application's translator and locale on the language the setting
// shows, and retranslates `engine` on every change.
class LanguageSwitch : public QObject {
  Q_OBJECT

 public:
  LanguageSwitch(LanguageSetting& setting, QQmlEngine& engine, QObject* parent = nullptr);
  ~LanguageSwitch() override;

  void apply();

 private:
  QPointer<LanguageSetting> setting_;
  QPointer<QQmlEngine> engine_;
  QTranslator* installed_ = nullptr;
};

}  // namespace nivor::ui
