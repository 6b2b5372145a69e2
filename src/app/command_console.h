#pragma once

#include <QString>

namespace halvoren {

// Standard input and output of the command-line modes.

// One line on standard output, flushed at once: another program may be waiting for it.
void printLine(const QString& line);
// "halvoren --MODE: " and the text, one line on standard error.
void printModeError(const char* mode, const QString& text);
// A bad command line: the text and a pointer to --help, one line on standard error. Returns
// the exit status for it, 2.
int printUsageError(const QString& text);
// One line of standard input without its line end; empty at the end of the input. Every reader
// of standard input goes through here, so that no buffer takes a line meant for the next one.
QString readInputLine();
// Ends the event loop from the loop, so that it also works before the loop has started.
void exitLoop(int code);

}  // namespace halvoren
