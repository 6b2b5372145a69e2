#pragma once

namespace halvoren {

// Which end of a remote-desktop connection a session is. Fixed for the session's life.
enum class WebrtcRole { agent, viewer };

}  // namespace halvoren
