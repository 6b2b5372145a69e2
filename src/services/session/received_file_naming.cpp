/*
 * Judges whether a transfer id is usable and works out the path an incoming file gets.
 * sanitizeName reduces a sent name to one path component, while uniqueTargetFile joins its name to
 * the folder as given, so sanitizing comes first. The disk is only asked what exists; nothing is
 * created here.
 */
#include "services/session/received_file_naming.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace halvoren {

bool ReceivedFileNaming::isValidTransferId(const QString& id) {
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
  return pattern.match(id).hasMatch();
}

QString ReceivedFileNaming::sanitizeName(const QString& name) {
  // Both separators count as directories, whatever the sending system was.
  QString base = name;
  // A missing separator gives -1, so the larger index is the last separator of either kind:
  // "a/b\c.txt" is cut at 3 and leaves "c.txt".
  const qsizetype cut = std::max(base.lastIndexOf(QLatin1Char('/')), base.lastIndexOf(QLatin1Char('\\')));
  if (cut >= 0) base = base.mid(cut + 1);
  QString out;
  out.reserve(base.size());
  for (const QChar c : base) {
    // Direction controls make "photo_gpj.exe" read as "photo_exe.jpg" in a file list.
    const char16_t u = c.unicode();
    if ((u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069) || u == 0x200e || u == 0x200f ||
        u == 0x061c)
      continue;
    if (c.unicode() < 0x20 || c.unicode() == 0x7f || QStringLiteral("<>:\"/\\|?*").contains(c))
      out.append(QLatin1Char('_'));
    else
      out.append(c);
  }
  out = out.trimmed();
  if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
    return QStringLiteral("file.bin");
  return out;
}

QString ReceivedFileNaming::uniqueTargetFile(const QString& folder, const QString& name, qint64 nowUs) {
  const QDir dir(folder);
  const QString direct = dir.filePath(name);
  if (!QFileInfo::exists(direct)) return direct;
  // The extension is what follows the last dot, unless the dot starts the name.
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // "a.tar.gz" splits into "a.tar" and ".gz"; ".profile" has its dot at 0 and stays whole, giving
  // ".profile (1)".
  const QString base = dot > 0 ? name.left(dot) : name;
  const QString ext = dot > 0 ? name.mid(dot) : QString();
  for (int n = 1; n <= 999; ++n) {
    const QString candidate = dir.filePath(QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(ext));
    if (!QFileInfo::exists(candidate)) return candidate;
  }
  return dir.filePath(QStringLiteral("%1-%2%3").arg(base).arg(nowUs).arg(ext));
}

}  // namespace halvoren
