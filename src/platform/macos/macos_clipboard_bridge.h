#pragma once

#include "core/async/clock.h"
#include "core/async/process_runner.h"
#include "core/async/task.h"
#include "platform/clipboard.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace halvoren {

// The Mac clipboard: plain text through Qt, images and copied files through AppleScript run by
// "osascript", because Qt sees neither a PNG flavour nor file references there. Every step
// stands alone: one that fails leaves its part absent (reading) or unwritten (writing).
class MacosClipboardBridge final : public ClipboardBridge {
 public:
  // Runs one script ("osascript -e script") to its end.
  using ScriptRunner = std::function<Task<ProcessResult>(QString script)>;
  // A script that has not answered by then is stuck on the system's clipboard and is killed.
  static constexpr Ms scriptLimit{10000};

  // tempDir: where images pass through on their way to and from AppleScript; empty = the
  // system's temporary folder. runner: empty = /usr/bin/osascript.
  explicit MacosClipboardBridge(QString tempDir = QString(), ScriptRunner runner = {},
                                Clock& clock = systemClock());

  Task<ClipboardSnapshot> read() override;
  Task<> write(ClipboardSnapshot snapshot) override;

  // The scripts, exactly as they are handed to osascript.
  static QString escape(const QString& text);
  static QString pngExportScript(const QString& outputPath);
  static QString fileListScript();
  static QString writePngScript(const QString& path);
  // Empty when no path names an existing regular file.
  static QString writeFilePathsScript(const QStringList& paths);
  // The file-list script's output: one path per line, existing regular files only.
  static QStringList parseFilePaths(const QByteArray& output);

 private:
  Task<std::optional<QByteArray>> _readPng();
  Task<QStringList> _readFilePaths();
  Task<> _writePng(QByteArray png);
  Task<> _writeFilePaths(QStringList paths);
  Task<ProcessResult> _run(QString script);

  QString _tempDir;
  ScriptRunner _runner;
  Clock& _clock;
};

}  // namespace halvoren
