#pragma once

#include <QImage>
#include <QString>

namespace halvoren::test {

// The whole screen of an X display as the server holds it, read with XGetImage from outside the
// program that drew it; null when the display cannot be opened or its pixels are not 32-bit.
QImage grabXScreen(const QString& displayName);

}  // namespace halvoren::test
