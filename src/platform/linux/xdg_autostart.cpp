#include "platform/linux/xdg_autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

namespace halvoren {

XdgAutostart::XdgAutostart(QString configDir) : _configDir(std::move(configDir)) {
  if (_configDir.isEmpty())
    _configDir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

void XdgAutostart::setup(const QString& appName, const QString& executablePath) {
  _appName = appName;
  _executable = executablePath;
}

void XdgAutostart::setEnvironment(const Environment& variables) {
  _environment = variables;
}

QString XdgAutostart::entryPath() const {
  // The file name comes from the application's own name; anything but a plain word is replaced
  // so the entry always lands inside the autostart folder.
  QString base = _appName.toLower();
  for (QChar& c : base)
    if (!c.isLetterOrNumber() && c != u'-' && c != u'_') c = u'-';
  if (base.isEmpty()) base = QStringLiteral("halvoren");
  return QDir(_configDir).filePath(QStringLiteral("autostart/%1.desktop").arg(base));
}

QString XdgAutostart::quoteExecArgument(const QString& argument) {
  static const QString kReserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  bool needsQuotes = argument.isEmpty();
  for (QChar c : argument) needsQuotes = needsQuotes || kReserved.contains(c);
  QString out = argument;
  // A literal percent is a field code unless doubled, quoted or not.
  out.replace(QLatin1Char('%'), QStringLiteral("%%"));
  if (!needsQuotes) return out;
  QString quoted;
  for (QChar c : out) {
    if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
    quoted += c;
  }
  return QStringLiteral("\"%1\"").arg(quoted);
}

QString XdgAutostart::execLine(const QString& executablePath, const Environment& variables) {
  QStringList words;
  if (!variables.isEmpty()) words << QStringLiteral("env");
  for (const auto& [name, value] : variables) words << quoteExecArgument(name + u'=' + value);
  words << quoteExecArgument(executablePath);
  return words.join(u' ');
}

void XdgAutostart::enable() {
  if (_executable.isEmpty()) throw LaunchAtLoginError("launch at login is not set up");
  const QString path = entryPath();
  if (!QDir().mkpath(QFileInfo(path).absolutePath()))
    throw LaunchAtLoginError("cannot create the autostart folder");
  // A desktop entry escapes backslashes once more in every string value, Exec included.
  QString exec = execLine(_executable, _environment);
  exec.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  // Every line break, in the name or in a variable's value, would end the key early.
  exec.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
  QString name = _appName;
  name.replace(QLatin1Char('\n'), QLatin1Char(' '));
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) throw LaunchAtLoginError("cannot write the autostart entry");
  const QString text = QStringLiteral(
                           "[Desktop Entry]\nType=Application\nName=%1\nExec=%2\nTerminal=false\n"
                           "X-GNOME-Autostart-enabled=true\n")
                           .arg(name, exec);
  file.write(text.toUtf8());
  if (!file.commit()) throw LaunchAtLoginError("cannot write the autostart entry");
}

void XdgAutostart::disable() {
  const QString path = entryPath();
  if (QFile::exists(path) && !QFile::remove(path))
    throw LaunchAtLoginError("cannot remove the autostart entry");
}

bool XdgAutostart::isEnabled() const {
  return QFile::exists(entryPath());
}

}  // namespace halvoren
