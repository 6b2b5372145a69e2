#include "platform/macos/launch_agent.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace halvoren::macos {

LaunchAgent::LaunchAgent(QString home) : _home(std::move(home)) {
  if (_home.isEmpty()) _home = QDir::homePath();
}

void LaunchAgent::setup(const QString& appName, const QString& executablePath) {
  _appName = appName;
  _executable = executablePath;
}

void LaunchAgent::setEnvironment(const Environment& variables) {
  _environment = variables;
}

QString LaunchAgent::label() const {
  // A reverse-domain word: anything but letters, digits, dots and dashes is replaced, so the
  // file stays inside the agents folder.
  QString name = _appName.toLower();
  // For example, "My App" becomes "my-app" and the label "com.halvoren.my-app".
  for (QChar& c : name)
    if (!c.isLetterOrNumber() && c != u'-') c = u'-';
  if (name.isEmpty()) name = QStringLiteral("halvoren");
  return QStringLiteral("com.halvoren.") + name;
}

QString LaunchAgent::plistPath() const {
  return QDir(_home).filePath(QStringLiteral("Library/LaunchAgents/%1.plist").arg(label()));
}

QString LaunchAgent::environmentText() const {
  if (_environment.isEmpty()) return {};
  QString text = QStringLiteral("  <key>EnvironmentVariables</key>\n  <dict>\n");
  for (const auto& [name, value] : _environment)
    text += QStringLiteral("    <key>%1</key>\n    <string>%2</string>\n")
                .arg(name.toHtmlEscaped(), value.toHtmlEscaped());
  return text + QStringLiteral("  </dict>\n");
}

QString LaunchAgent::plistText() const {
  return QStringLiteral(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
             "<plist version=\"1.0\">\n<dict>\n"
             "  <key>Label</key>\n  <string>%1</string>\n"
             "  <key>ProgramArguments</key>\n  <array>\n    <string>%2</string>\n  </array>\n"
             "%3"
             "  <key>RunAtLoad</key>\n  <true/>\n"
             "</dict>\n</plist>\n")
      .arg(label().toHtmlEscaped(), _executable.toHtmlEscaped(), environmentText());
}

void LaunchAgent::enable() {
  if (_executable.isEmpty()) throw LaunchAtLoginError("launch at login is not set up");
  const QString path = plistPath();
  if (!QDir().mkpath(QFileInfo(path).absolutePath()))
    throw LaunchAtLoginError("cannot create the agents folder");
  // QSaveFile writes to a temporary file and replaces the target in commit, so a failure leaves an
  // earlier file intact. A failed write also makes commit return false.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) throw LaunchAtLoginError("cannot write the launch agent");
  file.write(plistText().toUtf8());
  if (!file.commit()) throw LaunchAtLoginError("cannot write the launch agent");
}

void LaunchAgent::disable() {
  const QString path = plistPath();
  // A file that is already gone is not an error.
  if (QFile::exists(path) && !QFile::remove(path)) throw LaunchAtLoginError("cannot remove the launch agent");
}

bool LaunchAgent::isEnabled() const {
  // Only the file's presence counts; its contents are not compared with the current path.
  return QFile::exists(plistPath());
}

}  // namespace halvoren::macos
