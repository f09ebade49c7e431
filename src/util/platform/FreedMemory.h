#pragma once

#include <QtGlobal>

// Memory the program freed but the C allocator still holds. After a burst of
// work on several threads (the message dump of a login takes in thousands of
// messages) glibc keeps the freed blocks in its arenas, and the process stays
// that much larger for as long as it runs idle.
namespace platform {

// The process's resident size in bytes now; -1 when it cannot be read.
qint64 residentBytes();

// Bytes of heap memory freed but held by the allocator, over every arena
// (0 where the allocator cannot tell).
qint64 freedHeapBytes();

// Hands the whole pages of freed heap memory back to the system, in every
// arena. Returns the resident bytes given back (0 when none, or where the
// allocator has no such call).
qint64 releaseFreedMemory();

} // namespace platform
