#pragma once

#include <QString>

namespace halvoren::test {

// This binary runs a GUI application on an X server of its own, so parallel test processes
// never share one clipboard. Empty when the display is up; otherwise why it is not.
QString clipboardDisplayError();

}  // namespace halvoren::test
