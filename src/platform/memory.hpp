#pragma once
// The agent's heap between check-ins.

namespace ostvane::memory {

// Gives the free pages of the heap back to the system. An inventory or a command reads long
// outputs; once they are freed, the allocator would keep their pages resident through the
// hours of small check-ins that follow. Tens of microseconds: for after such work only.
void releaseFreeMemory();

}  // namespace ostvane::memory
