#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace halvoren::test {

// One run of this build's `halvoren`, its output collected as it comes.
class ProgramRun {
 public:
  void start(const QProcessEnvironment& env, const QStringList& args);
  // Collects what the program has written so far.
  void read();
  // Until standard output matches `line` (true) or the program has ended without it (false).
  bool waitFor(const QRegularExpression& line);
  // The exit code once it has ended by itself, or on SIGTERM when `terminate`; -1 after a crash
  // or when it is still running after `limitMs` (then it is killed).
  int finish(bool terminate, int limitMs);
  int finish(bool terminate);

  // A machine-readable status line (the programs print them with HALVOREN_STATE_LINES=1, which
  // start sets) that begins with `fields` ("state=reachable code=reachable",
  // "[view] state=connected"); more " key=value" pairs may follow.
  static QRegularExpression stateLine(const QString& fields);
  // --agent's line once it is online and answerable.
  static QRegularExpression hostOnline();
  // --agent's identity line; captures the device code and the device password.
  static QRegularExpression identityLine();

  QProcess process;
  QString out;
  QString err;
};

}  // namespace halvoren::test
