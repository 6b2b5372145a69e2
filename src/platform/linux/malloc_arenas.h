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

// Gives the allocator's free memory back to the system: what a torn-down connection freed
// stays mapped otherwise (a reconnecting host and viewer held 9 and 11 MB of it after three
// reconnects). Takes a few milliseconds; meant for after a connection is gone, not for a hot path.
void releaseFreeMemory();

// Declines transparent huge pages for the whole process. The encoder asks for huge pages on
// its frame buffers, which the allocator carves out of its arenas; once that encoder is gone the
// freed blocks keep the request, and the kernel keeps folding whatever is left in them back
// into whole 2 MB pages, so a trim gives nothing back and each reconnect left the host a few
// megabytes larger (a soak's host held 18 MB of such pages after five reconnects). Inherited by
// threads and child processes; returns false where the kernel does not offer the setting.
bool declineHugePages();

// Both settings above, as the runner takes them first thing in main; whatever else measures the
// host's media path (the capture bench) takes them from here so that it cannot drift apart.
void applyHostMemorySettings();

}  // namespace halvoren
