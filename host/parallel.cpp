/*
 * Runs numbered parts of a job on several threads. The workers draw the next number from one
 * atomic counter, so each part runs once and a slow one does not hold up the others. A throwing
 * part stops neither the rest nor the join.
 */
#include "host/parallel.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace kavhost {

void parallelParts(size_t parts, int threads, const std::function<void(size_t)> &part) {
    if (parts == 0) return;
    size_t workers = threads > 1 ? static_cast<size_t>(threads) : 1;
    if (workers > parts) workers = parts;
    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    auto run = [&] {
        for (;;) {
            size_t k = next.fetch_add(1);
            if (k >= parts) return;
            try {
                part(k);
            } catch (...) {
                std::lock_guard<std::mutex> hold(failureLock);
                if (!failure) failure = std::current_exception();
            }
        }
    };
    std::vector<std::jthread> pool;
    pool.reserve(workers - 1);
    for (size_t w = 1; w < workers; ++w) {
        try {
            pool.emplace_back(run);
        } catch (const std::system_error &) {
            break; // no more threads to be had: the ones there do the work
        }
    }
    run();
    // The join comes first, so failure is read without the lock and no worker outlives the locals
    // it uses.
    pool.clear(); // joins
    if (failure) std::rethrow_exception(failure);
}

} // namespace kavhost
