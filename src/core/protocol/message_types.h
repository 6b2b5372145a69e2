#pragma once

#include <QString>

// Every message type that travels between the application, its peers and the cloud, in one
// place so that the sender and every receiver spell it the same way. Signal messages go over
// the signalling WebSocket (cloud or LAN); control messages go over the session's data channels.
namespace halvoren::signal_type {

inline const QString ping = QStringLiteral("ping");
inline const QString pong = QStringLiteral("pong");
inline const QString ready = QStringLiteral("ready");
inline const QString incoming = QStringLiteral("session.incoming");
inline const QString state = QStringLiteral("session.state");
inline const QString accept = QStringLiteral("session.accept");
inline const QString accepted = QStringLiteral("session.accepted");
// Our viewers add "audio": true when they want the host's sound; a host offers sound only then,
// and a host that knows nothing of it ignores the field.
inline const QString viewerReady = QStringLiteral("session.viewer_ready");
inline const QString offer = QStringLiteral("session.offer");
inline const QString answer = QStringLiteral("session.answer");
inline const QString iceCandidate = QStringLiteral("session.ice_candidate");
inline const QString connected = QStringLiteral("session.connected");
inline const QString fail = QStringLiteral("session.fail");
inline const QString failed = QStringLiteral("session.failed");
inline const QString rejected = QStringLiteral("session.rejected");
inline const QString ended = QStringLiteral("session.ended");
inline const QString hangup = QStringLiteral("session.hangup");
// The relay's answer to a message it cannot take.
inline const QString error = QStringLiteral("error");

}  // namespace halvoren::signal_type

namespace halvoren::control_type {

// Input (viewer to host, input channel first).
inline const QString mouseMove = QStringLiteral("mouse_move");
inline const QString mouseButton = QStringLiteral("mouse_button");
inline const QString mouseWheel = QStringLiteral("mouse_wheel");
inline const QString key = QStringLiteral("key");
inline const QString text = QStringLiteral("text");
// Liveness, both ways on the input path; peers that never send it are not held to it.
inline const QString heartbeat = QStringLiteral("heartbeat");

// Control (transfer channel first).
inline const QString control = QStringLiteral("control");
inline const QString privacy = QStringLiteral("privacy");
// The host's answer to "privacy": "on" whether its screens are dark now; "error"
// "privacy_unsupported" or "privacy_failed" when they could not be darkened.
inline const QString privacyState = QStringLiteral("privacy_state");
// The host's answer to a viewer's input or clipboard content it does not accept: "error"
// "control_not_allowed" or "clipboard_not_allowed". Sent once for the first message it turned
// away, and again only after the host had accepted that kind in between. Also "error"
// "platform_input_refused" (once, for the first input) and "platform_capture_refused" (when a
// share starts without a picture) where the host's desktop refused or nobody approved it.
inline const QString refused = QStringLiteral("refused");
inline const QString viewerVisibility = QStringLiteral("viewer_visibility");
// Viewer to host, only to a host that offered sound: "on" whether the viewer plays it now. The
// host captures only while it is on.
inline const QString audio = QStringLiteral("audio");
inline const QString videoRefresh = QStringLiteral("video_refresh");
inline const QString listSources = QStringLiteral("list_sources");
inline const QString switchSource = QStringLiteral("switch_source");
inline const QString sourcesList = QStringLiteral("sources_list");
inline const QString sourceSwitched = QStringLiteral("source_switched");
inline const QString sourceSwitchFailed = QStringLiteral("source_switch_failed");

// Clipboard.
inline const QString clipboard = QStringLiteral("clipboard");
inline const QString clipboardImage = QStringLiteral("clipboard_image");
// Between two ends that both announce it ("clipboard_caps" with "large" true), an item too
// large for one message travels in "clipboard_part" messages and lands on the clipboard.
inline const QString clipboardCaps = QStringLiteral("clipboard_caps");
inline const QString clipboardPart = QStringLiteral("clipboard_part");

// File transfer.
inline const QString fileStart = QStringLiteral("file_start");
inline const QString fileChunk = QStringLiteral("file_chunk");
inline const QString fileEnd = QStringLiteral("file_end");
inline const QString fileAbort = QStringLiteral("file_abort");
inline const QString fileAck = QStringLiteral("file_ack");
inline const QString fileNack = QStringLiteral("file_nack");
inline const QString fileChunkAck = QStringLiteral("file_chunk_ack");

}  // namespace halvoren::control_type
