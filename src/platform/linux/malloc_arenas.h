#pragma once

namespace halvoren {

// Bounds the C allocator's per-thread arenas for the whole process. Each connection starts and
// ends its own media, ICE and SCTP threads; with the allocator's default (eight arenas a core)
// every new thread may be handed an arena of its own, and what the old threads left scattered
// over those arenas is never given back, so a host that reconnects after every network drop
// grew by several megabytes a reconnect. With two arenas the process holds little more than
// what is live, at no measurable cost to capture and encoding, whose large buffers are reused.
// Call first thing in main, before any thread exists; returns false where the allocator does
// not offer the setting.
bool limitMallocArenas();

}  // namespace halvoren
