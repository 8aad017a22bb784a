#pragma once
// The agent's heap between check-ins.

namespace ostvane::memory {

// Gives the free pages of the heap back to the system. An inventory or a command reads outputs
// of hundreds of KiB; once they are freed, the allocator would keep their pages resident for
// the hours of small check-ins that follow. Tens of microseconds: for after such work only.
void releaseFreeMemory();

}  // namespace ostvane::memory
