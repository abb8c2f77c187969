#pragma once

// The texts that the executable draws itself (tray menu, file panel,
// notifications), sent over "nivor/texts" in the language the UI shows.

#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <span>
#include <utility>

#include "nivor/ui/host.h"

namespace nivor::ui {

// The translation of an English source text in the given context, in the
// language the UI shows; the source itself when there is none.
using Translate = std::function<QString(const char* context, const char* source)>;

struct NativeTextSource {
  const char* key;
  const char* english;
};

// Translation context of the native texts.
inline constexpr const char* kNativeTextsContext = "NativeTexts";

class NativeTexts {
 public:
  explicit NativeTexts(HostChannels& channels) : channels_(channels) {}

  // The keys and English texts, in the executable's order.
  static std::span<const NativeTextSource> sources();
  // The native text set in the language of `translate`, in that order.
  static QList<std::pair<QString, QString>> of(const Translate& translate);

  // Sends "set" unless the texts of `locale` were the last sent. Does not
  // wait for the answer.
  void language_changed(const QString& locale, const Translate& translate);

 private:
  HostChannels& channels_;
  std::optional<QString> sent_locale_;
};

}  // namespace nivor::ui
