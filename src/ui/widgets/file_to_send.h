#pragma once

#include <QString>

class QWidget;

namespace halvoren::ui {

// The folder a file dialog for sending starts in: Downloads when there is one, else the home
// folder (never the folder the program happened to start in).
QString fileDialogStartFolder();
// Asks for one file to send; empty when the user cancelled.
QString pickFileToSend(QWidget* parent);

}  // namespace halvoren::ui
