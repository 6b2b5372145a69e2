/*
 * Moves clipboard content between the Mac and a ClipboardSnapshot. Text goes straight through Qt,
 * while images and file references go through generated AppleScript that _run hands to the
 * injected runner or to osascript. Images pass through a file in the temporary folder, because the
 * script can only name a path. The parts are handled one after another, text, image, then files,
 * and each script step swallows its own exceptions so that the next one still runs.
 */
#include "platform/macos/macos_clipboard_bridge.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>

#include <optional>

namespace halvoren {

namespace {

// Reading and writing use separate files, so the clean-up in _readPng cannot delete an image that
// a write is still handing to its script.
const QString kReadPngName = QStringLiteral("halvoren-clip-read.png");
const QString kWritePngName = QStringLiteral("halvoren-clip-write.png");

// Qt's clipboard needs a QGuiApplication. With a plain QCoreApplication, or no application at all,
// the cast gives null and callers skip the text part.
QClipboard* systemClipboard() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return nullptr;
  return QGuiApplication::clipboard();
}

QString posixFileItem(const QString& path) {
  return QStringLiteral("POSIX file \"") + MacosClipboardBridge::escape(path) + QLatin1Char('"');
}

}  // namespace

// The clock is kept by reference and must outlive the bridge.
MacosClipboardBridge::MacosClipboardBridge(QString tempDir, ScriptRunner runner, Clock& clock)
    : _tempDir(tempDir.isEmpty() ? QDir::tempPath() : std::move(tempDir)),
      _runner(std::move(runner)),
      _clock(clock) {}

// Backslashes are doubled before quotes are escaped. In the other order the backslash added for a
// quote would itself be doubled and the string literal would end early. Example: a\b"c becomes
// a\\b\"c.
QString MacosClipboardBridge::escape(const QString& text) {
  QString out = text;
  out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  out.replace(QLatin1Char('"'), QStringLiteral("\\\""));
  return out;
}

// Setting eof to 0 empties the file before the write, so no tail of longer old content remains.
// The try block swallows errors, so a clipboard without an image still ends the script normally;
// _readPng therefore checks for the file as well.
QString MacosClipboardBridge::pngExportScript(const QString& outputPath) {
  const QStringList lines = {
      QStringLiteral("try"),
      QStringLiteral("set pngData to the clipboard as \u00abclass PNGf\u00bb"),
      QStringLiteral("set outFile to POSIX file \"") + escape(outputPath) + QLatin1Char('"'),
      QStringLiteral("set f to open for access outFile with write permission"),
      QStringLiteral("set eof f to 0"),
      QStringLiteral("write pngData to f"),
      QStringLiteral("close access f"),
      QStringLiteral("on error"),
      QStringLiteral("end try"),
  };
  return lines.join(QLatin1Char('\n'));
}

// The inner try skips a list item that is no file and keeps the others. If the clipboard cannot be
// read as a list at all, the error branch asks for a single file reference instead.
QString MacosClipboardBridge::fileListScript() {
  const QStringList lines = {
      QStringLiteral("try"),
      QStringLiteral("set theItems to the clipboard as list"),
      QStringLiteral("set out to \"\""),
      QStringLiteral("repeat with i in theItems"),
      QStringLiteral("try"),
      QStringLiteral("set out to out & (POSIX path of (i as alias)) & linefeed"),
      QStringLiteral("end try"),
      QStringLiteral("end repeat"),
      QStringLiteral("return out"),
      QStringLiteral("on error"),
      QStringLiteral("try"),
      QStringLiteral("return POSIX path of (the clipboard as \u00abclass furl\u00bb)"),
      QStringLiteral("end try"),
      QStringLiteral("end try"),
  };
  return lines.join(QLatin1Char('\n'));
}

QString MacosClipboardBridge::writePngScript(const QString& path) {
  return QStringLiteral("set the clipboard to (read (POSIX file \"") + escape(path) +
         QStringLiteral("\") as \u00abclass PNGf\u00bb)");
}

// One file is set as a plain reference, several as an AppleScript list: {POSIX file "/a", POSIX
// file "/b"}. Folders and vanished files are dropped, and if nothing is left the empty result
// tells _writeFilePaths to run no script.
QString MacosClipboardBridge::writeFilePathsScript(const QStringList& paths) {
  QStringList items;
  for (const QString& path : paths)
    if (QFileInfo(path).isFile()) items.append(posixFileItem(path));
  if (items.isEmpty()) return QString();
  if (items.size() == 1) return QStringLiteral("set the clipboard to ") + items.front();
  return QStringLiteral("set the clipboard to {") + items.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// Runs of line breaks count as one separator, and blank parts are dropped, so empty output gives
// an empty list.
QStringList MacosClipboardBridge::parseFilePaths(const QByteArray& output) {
  static const QRegularExpression lineBreaks(QStringLiteral("[\r\n]+"));
  QStringList paths;
  for (const QString& part : QString::fromUtf8(output).trimmed().split(lineBreaks)) {
    const QString path = part.trimmed();
    if (!path.isEmpty() && QFileInfo(path).isFile()) paths.append(path);
  }
  return paths;
}

// The script is taken by value so that the coroutine frame owns it while the process runs.
Task<ProcessResult> MacosClipboardBridge::_run(QString script) {
  if (_runner) {
    Task<ProcessResult> injected = _runner(std::move(script));
    co_return co_await std::move(injected);
  }
  const QString program = QStringLiteral("/usr/bin/osascript");
  const QStringList arguments = {QStringLiteral("-e"), script};
  Task<ProcessResult> running = runProcess(program, arguments, scriptLimit, _clock);
  co_return co_await std::move(running);
}

Task<ClipboardSnapshot> MacosClipboardBridge::read() {
  ClipboardSnapshot snapshot;
  if (QClipboard* clipboard = systemClipboard()) snapshot.text = clipboard->text(QClipboard::Clipboard);
  snapshot.png = co_await _readPng();
  snapshot.filePaths = co_await _readFilePaths();
  co_return snapshot;
}

Task<std::optional<QByteArray>> MacosClipboardBridge::_readPng() {
  try {
    const QString path = QDir(_tempDir).filePath(kReadPngName);
    // A file left by an earlier read must go first, or it would pass for the current image when
    // the export writes nothing.
    QFile::remove(path);
    const QString script = pngExportScript(path);
    const ProcessResult result = co_await _run(script);
    if (result.exitCode != 0 || !QFileInfo::exists(path)) co_return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) co_return std::nullopt;
    const QByteArray bytes = file.readAll();
    file.close();
    QFile::remove(path);
    // The export can fail after creating the file, so the bytes are checked before they count as
    // an image.
    if (!looksLikeClipboardPng(bytes)) co_return std::nullopt;
    co_return bytes;
  } catch (...) {
    co_return std::nullopt;
  }
}

Task<QStringList> MacosClipboardBridge::_readFilePaths() {
  try {
    const QString script = fileListScript();
    const ProcessResult result = co_await _run(script);
    if (result.exitCode != 0) co_return QStringList();
    co_return parseFilePaths(result.standardOutput);
  } catch (...) {
    co_return QStringList();
  }
}

Task<> MacosClipboardBridge::write(ClipboardSnapshot snapshot) {
  if (snapshot.isEmpty()) co_return;
  if (snapshot.text && !snapshot.text->isEmpty())
    if (QClipboard* clipboard = systemClipboard()) clipboard->setText(*snapshot.text, QClipboard::Clipboard);
  if (snapshot.png && !snapshot.png->isEmpty()) co_await _writePng(*snapshot.png);
  co_await _writeFilePaths(snapshot.filePaths);
}

Task<> MacosClipboardBridge::_writePng(QByteArray png) {
  try {
    const QString path = QDir(_tempDir).filePath(kWritePngName);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(png) != png.size()) co_return;
    // Closing flushes Qt's buffer, so the script reads the complete image from disk.
    file.close();
    const QString script = writePngScript(path);
    (void)co_await _run(script);
  } catch (...) {
  }
}

Task<> MacosClipboardBridge::_writeFilePaths(QStringList paths) {
  try {
    const QString script = writeFilePathsScript(paths);
    if (script.isEmpty()) co_return;
    (void)co_await _run(script);
  } catch (...) {
  }
}

}  // namespace halvoren
