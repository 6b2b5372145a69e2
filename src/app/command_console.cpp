/*
 * Writes the command-line modes' output as UTF-8 and reads their input line by line. Each line is
 * built whole with its newline, then written and flushed, with errors kept apart on standard
 * error.
 */
#include "app/command_console.h"

#include "app/command_line_wording.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cstdio>
#include <iostream>
#include <string>

namespace halvoren {

void printLine(const QString& line) {
  const QByteArray bytes = line.toUtf8() + '\n';
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
  std::fflush(stdout);
}

void printModeError(const char* mode, const QString& text) {
  const QByteArray bytes = QByteArray("halvoren --") + mode + ": " + text.toUtf8() + '\n';
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
  std::fflush(stderr);
}

int printUsageError(const QString& text) {
  const QByteArray bytes = "halvoren: " + (text + CommandLineWording::seeHelp()).toUtf8() + '\n';
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
  std::fflush(stderr);
  return 2;
}

QString readInputLine() {
  std::string line;
  std::getline(std::cin, line);
  // getline() removes only the '\n', so a CRLF line end would leave its '\r' in the value.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return QString::fromStdString(line);
}

void exitLoop(int code) {
  // QCoreApplication::exit() does nothing before exec() has started, whereas a queued call waits
  // for the loop. The application object must already exist.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

}  // namespace halvoren
