#pragma once

namespace halvoren {

// The desktop the application runs on, where its texts and controls differ: macOS asks the user
// for accessibility and screen-recording permission in its system settings; an X11 session has no
// such permission (input injection needs the XTEST extension, capture needs the X server's
// picture) and no settings page to send the user to.
enum class DesktopPlatform { MacOs, X11 };

inline constexpr DesktopPlatform kDesktopPlatform =
#ifdef Q_OS_MACOS
    DesktopPlatform::MacOs;
#else
    DesktopPlatform::X11;
#endif

}  // namespace halvoren
