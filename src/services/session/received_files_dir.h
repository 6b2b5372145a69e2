#pragma once

#include <QString>

namespace halvoren {

// The user's download folder for received files: Downloads, else Documents, below it
// "Halvoren", created when missing. Empty when neither can be determined or created.
QString defaultReceivedFilesDir();

}  // namespace halvoren
