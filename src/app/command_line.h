#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace halvoren {

// What the process was started to do.
enum class CommandMode { desktopApp, agent, view, lan, printConfig, version, help };

// The program's arguments, read against the one table of modes and options that the help text
// is printed from, so that what is accepted and what is documented cannot drift apart. Reading
// needs no application object and no display.
//
// Every argument is an option of the table, "--name", "--name VALUE" or "--name=VALUE". At most
// one option selects a mode (none: the desktop app); every other option must be one of that
// mode's. --help anywhere asks for the help. A password option is refused outright: on the
// command line it is visible to every user of the machine.
class CommandLine {
 public:
  // arguments[0] is the program.
  static CommandLine parse(const QStringList& arguments);
  static CommandLine parse(int argc, char** argv);
  // Every mode with its options, the environment variables and the exit statuses.
  static QString helpText();

  CommandMode mode() const { return _mode; }
  bool ok() const { return _error.isEmpty(); }
  // One line saying what is wrong, for standard error.
  const QString& error() const { return _error; }
  // Given on the command line: a switch, or an option with its value. For --view and --lan the
  // value is the code or the address.
  bool isSet(const QString& name) const { return _values.contains(name); }
  QString value(const QString& name) const { return _values.value(name); }
  std::optional<QString> optionalValue(const QString& name) const;

  // The answer of a run that needs nothing else: the help on standard output (status 0), or a
  // bad command line on standard error with a pointer to --help (status 2). None otherwise.
  std::optional<int> answerAlone() const;

 private:
  CommandMode _mode = CommandMode::desktopApp;
  QHash<QString, QString> _values;
  QString _error;
};

}  // namespace halvoren
