/*
 * Runs Qt's lupdate to collect the texts the sources hold, then lists those without a usable
 * translation. extract_texts has to succeed first, since translation_gaps reads the file it
 * writes. Both sides are parsed by read_ts and matched through key_of. A file that cannot be read
 * or parsed becomes one gap carrying the error text, so a broken input never looks like a full
 * translation.
 */
#include "translation_check.h"

#include <QFile>
#include <QHash>
#include <QProcess>
#include <QXmlStreamReader>

namespace nivor::ui::testing {

namespace {

struct Message {
  QString context;
  QString source;
  QString comment;
  QString type;  // the translation's type attribute
  QStringList forms;  // the translation, or its plural forms
};

// The separator keeps the parts from running together: "ab" + "c" and "a" + "bc" give different
// keys. The comment belongs to the key because one source text may have several meanings in a
// context.
QString key_of(const Message& m) { return m.context + QChar(4) + m.source + QChar(4) + m.comment; }

// Sets *error only on a failure and never clears it, so one string can gather the outcome of
// several files. Messages read before an XML fault are still returned, so the caller must look at
// the error.
QList<Message> read_ts(const QString& path, QString* error) {
  QList<Message> messages;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("cannot read ") + path;
    return messages;
  }
  QXmlStreamReader xml(&file);
  QString context;
  Message message;
  bool in_message = false;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement()) {
      const auto name = xml.name();
      if (name == QLatin1String("context")) {
        context.clear();
      } else if (name == QLatin1String("name") && !in_message) {
        context = xml.readElementText();
      } else if (name == QLatin1String("message")) {
        in_message = true;
        message = Message{context, {}, {}, {}, {}};
      } else if (in_message && name == QLatin1String("source")) {
        message.source = xml.readElementText();
      } else if (in_message && name == QLatin1String("comment")) {
        message.comment = xml.readElementText();
      } else if (in_message && name == QLatin1String("translation")) {
        message.type = xml.attributes().value(QLatin1String("type")).toString();
        // Plural forms come as <numerusform> children; a plain text has none.
        QString text;
        // Walks the children by hand, because readElementText reports an error on a child element
        // by default. Two numerusform children give two forms; an empty translation gives one
        // empty form, which is later reported as a gap.
        while (!xml.atEnd()) {
          xml.readNext();
          if (xml.isCharacters()) text += xml.text();
          if (xml.isStartElement() && xml.name() == QLatin1String("numerusform")) {
            message.forms.append(xml.readElementText());
          }
          if (xml.isEndElement() && xml.name() == QLatin1String("translation")) break;
        }
        if (message.forms.isEmpty()) message.forms.append(text.trimmed());
      }
    } else if (xml.isEndElement() && xml.name() == QLatin1String("message")) {
      in_message = false;
      messages.append(message);
    }
  }
  if (xml.hasError()) *error = path + QStringLiteral(": ") + xml.errorString();
  return messages;
}

}  // namespace

std::optional<QString> extract_texts(const QString& lupdate, const QStringList& sources, const QString& ts_out) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  QStringList arguments{QStringLiteral("-silent"), QStringLiteral("-no-obsolete"), QStringLiteral("-locations"),
                        QStringLiteral("none"), QStringLiteral("-extensions"), QStringLiteral("cpp,h,qml,js")};
  arguments << sources << QStringLiteral("-ts") << ts_out;
  process.start(lupdate, arguments);
  // Also false when the program could not be started, so a wrong lupdate path ends here too.
  if (!process.waitForFinished(kLupdateTimeoutMs)) {
    process.kill();
    process.waitForFinished(1000);
    return QStringLiteral("lupdate did not finish: ") + process.errorString();
  }
  // The exit code means something only after a normal exit, so both are tested.
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    return QStringLiteral("lupdate failed: ") + QString::fromUtf8(process.readAll());
  }
  return std::nullopt;
}

QList<TranslationGap> translation_gaps(const QString& extracted, const QStringList& translated,
                                       const QString& language) {
  QList<TranslationGap> gaps;
  QString error;
  const QList<Message> wanted = read_ts(extracted, &error);
  QHash<QString, Message> have;
  for (const QString& path : translated) {
    for (const Message& m : read_ts(path, &error)) have.insert(key_of(m), m);
  }
  // Stops before comparing: with a file missing from the table, its texts would all be listed as
  // absent.
  if (!error.isEmpty()) {
    gaps.append({language, {}, {}, error});
    return gaps;
  }
  for (const Message& m : wanted) {
    const auto found = have.constFind(key_of(m));
    if (found == have.cend()) {
      gaps.append({language, m.context, m.source, QStringLiteral("absent")});
    } else if (!found->type.isEmpty()) {
      // unfinished, vanished, obsolete: none of them is shown.
      gaps.append({language, m.context, m.source, found->type});
    } else if (std::any_of(found->forms.cbegin(), found->forms.cend(), [](const QString& f) { return f.isEmpty(); })) {
      gaps.append({language, m.context, m.source, QStringLiteral("empty")});
    }
  }
  return gaps;
}

}  // namespace nivor::ui::testing
