#pragma once

namespace halvoren {

class CommandLine;
class PluginRegistry;

// `halvoren --view CODE` and `halvoren --lan ADDRESS` (options in CommandLine): a viewer without
// a window. Signs in first on the cloud path (see CommandSignIn), connects to the remote host and
// prints each connection state; with --snapshot writes the first decoded picture as PNG and hangs
// up; with --send sends the file once connected, shows its progress on one line and hangs up when
// the host confirmed it. The device password comes from HALVOREN_DEVICE_PASSWORD or, when that is
// unset, a line of standard input (after the account password's, when both are read there).
//
// A failure ends the run at once with exit status 1 and one line on standard error: the reason
// and its code. Otherwise the exit status is 0 only when a picture was decoded, or with --send
// only when the host confirmed the file. With --hold it keeps the session until SIGINT/SIGTERM
// (see ViewerHold), trying again after failures that another attempt may get past, and exits 0
// after a clean hang-up.
int runViewCommand(int argc, char** argv, const CommandLine& command, PluginRegistry& plugins);

}  // namespace halvoren
