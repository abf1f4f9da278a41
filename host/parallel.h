// Work split over threads for the host's own bulk work (formatting the rows
// of an output): every part is computed on its own and the caller puts the
// parts together in order, so the result is the same for any thread count.
#pragma once

#include <cstddef>
#include <functional>

namespace kavhost {

// Runs part(k) for every k in [0, parts) on up to `threads` threads, the
// calling thread among them, and returns when all are done. An exception
// of a part is rethrown here (the first one).
void parallelParts(size_t parts, int threads, const std::function<void(size_t)> &part);

} // namespace kavhost
