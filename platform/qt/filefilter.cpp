/*
 * Splits the filter at its bars, takes the parts two by two as name and patterns, and builds one
 * Qt filter from each pair not wholly empty.
 */
#include "platform/qt/filefilter.h"

namespace platform {

QStringList qtNameFilters(const std::string& filter) {
  QStringList parts = QString::fromStdString(filter).split('|');
  QStringList out;
  // An unpaired last part, such as the empty one after a closing bar, is dropped.
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    const QString& name = parts[i];
    if (name.isEmpty() && parts[i + 1].isEmpty()) continue;
    QStringList patterns;
    for (const QString& p : parts[i + 1].split(';', Qt::SkipEmptyParts)) {
      QString t = p.trimmed();
      if (!patterns.contains(t)) patterns << t;
      // "*.Jpg" becomes "*.Jpg *.jpg *.JPG"; "*.a" is its own lower case, so it is listed once.
      for (const QString& twin : {t.toLower(), t.toUpper()}) {
        if (!patterns.contains(twin)) patterns << twin;
      }
    }
    out << QStringLiteral("%1 (%2)").arg(name, patterns.join(' '));
  }
  return out;
}

}  // namespace platform
