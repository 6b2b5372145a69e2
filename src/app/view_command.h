#pragma once

namespace halvoren {

class PluginRegistry;

// `halvoren --view CODE [--lan ADDRESS] [--snapshot FILE] [--send FILE] [--hold [--hold-send FILE]]`:
// a viewer without a window. True when the arguments ask for it.
bool isViewCommand(int argc, char** argv);
// Connects to the remote host, prints each connection state, and with --snapshot writes the first
// decoded picture as PNG and hangs up; with --send it sends the file once connected, shows its
// progress on one line and hangs up when the host confirmed it. The device password comes from
// HALVOREN_DEVICE_PASSWORD or, when that is unset, the first line of standard input. Exit status 0 only when
// a picture was decoded, or with --send only when the host confirmed the file. With --hold it keeps
// the session until SIGINT/SIGTERM (see ViewerHold) and exits 0 after a clean hang-up.
int runViewCommand(int argc, char** argv, PluginRegistry& plugins);

}  // namespace halvoren
