// Memory handed from one core to another, and back again.
//
// A buffer that one thread fills and others then read ends up held in the
// readers' caches. When the first thread fills it again, each of its writes
// first has to take its line back from the core that read it last, and
// writes complete in order, so the writer waits on nearly every line; where
// the two cores sit far apart (on different core complexes, which a virtual
// machine's cores may be at any time), a thread filling a reused buffer that
// another then read ran 2.3 times as long as it did alone. EvictLines writes
// a stretch's lines back to memory and drops them from every core's cache
// once its last reader is done with it: the next writer then finds them in
// memory, which the processor streams in ahead of its writes. The bytes are
// unchanged; only where they are kept is.
#pragma once

#include <cstddef>

namespace quorvel {

// Evicts the cache lines of [p, p + bytes) from every core's cache, with the
// processor's weakly ordered flush (CLFLUSHOPT) where it has one; elsewhere
// it does nothing. Thread-safe; about a nanosecond a line, and the caller
// does not wait for the lines to reach memory.
void EvictLines(const void* p, size_t bytes) noexcept;

}  // namespace quorvel
