#pragma once

namespace halvoren::ui {

class AppContext;
class HalvorenApp;
class Router;

// Puts the viewer desk into the window: its overlay above every route, and the "/viewer" route's
// gate. The sessions' backends (peer connections, the input-method lock) are made here from the
// registered plug-ins and live until the application object goes, since tabs finish hanging up
// after the window has closed them.
void installViewerDesk(HalvorenApp& window, Router& router, AppContext& context);

}  // namespace halvoren::ui
