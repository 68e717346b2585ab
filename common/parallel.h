#pragma once
// Work split over threads: the long codec loops (deflate, LZW strips) run
// their independent pieces on the processors this process may use.
#include <cstddef>
#include <functional>

namespace common {

// How many threads to use for `pieces` independent pieces of work: the
// processors this process may run on, no more than the pieces, at least 1.
unsigned threadsFor(size_t pieces);

// Runs work(i) for every i in [0, count) on up to `threads` threads, the
// caller's among them, and returns when every piece is done. Pieces are
// handed out in order, one at a time. `work` must not throw. A thread that
// cannot be started leaves its share to the others.
void runPieces(size_t count, unsigned threads, const std::function<void(size_t)>& work);

} // namespace common
