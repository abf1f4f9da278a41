/*
 * Splits an index range into small steps that threads claim from one shared atomic counter until
 * it passes the end. The caller's stack holds the shared state, so the helpers are joined before
 * it returns. A separate function turns the THREADS option into a thread count.
 */
#include "engine/parallel.h"

#include <atomic>
#include <pthread.h>

#include "store/services.h"

namespace {

constexpr int32_t kMaxThreads = 256;
// Ranges each thread takes at a time, so that uneven ranges even out.
constexpr int32_t kRangesPerThread = 8;

struct rangeShare {
    int32_t n, step;
    std::atomic<int32_t> next;
    void *context;
    void (*part)(void *, int32_t, int32_t, int32_t);
};

struct rangeArg {
    rangeShare *share;
    int32_t worker;
};

void takeRanges(rangeShare *s, int32_t worker) {
    for (;;) {
        // Relaxed order suffices: the atomic add alone gives each range to one thread, and thread
        // creation and joining order the other data.
        int32_t begin = s->next.fetch_add(s->step, std::memory_order_relaxed);
        if (begin >= s->n) return;
        int32_t end = begin + s->step < s->n ? begin + s->step : s->n;
        s->part(s->context, begin, end, worker);
    }
}

void *rangeWorker(void *arg) {
    rangeArg *a = (rangeArg *)arg;
    takeRanges(a->share, a->worker);
    return nullptr;
}

} // namespace

void parallelRanges(int32_t n, int32_t threads, void *context,
                    void (*part)(void *context, int32_t begin, int32_t end, int32_t worker)) {
    if (n <= 0) return;
    if (threads > kMaxThreads) threads = kMaxThreads;
    if (threads <= 1) {
        part(context, 0, n, 0);
        return;
    }
    rangeShare share;
    share.n = n;
    // The + 1 keeps the step above zero for small n; n = 1000 with 4 threads gives 1000 / 32 + 1 =
    // 32, the last range being 992 to 1000.
    share.step = n / (threads * kRangesPerThread) + 1;
    share.next.store(0);
    share.context = context;
    share.part = part;
    pthread_t ids[kMaxThreads];
    rangeArg args[kMaxThreads];
    int32_t started = 0;
    for (int32_t w = 1; w < threads; ++w) {
        args[started] = {&share, w};
        // A failed start loses no work, since the running threads drain the same counter.
        if (pthread_create(&ids[started], nullptr, rangeWorker, &args[started]) != 0) break;
        ++started;
    }
    takeRanges(&share, 0);
    for (int32_t k = 0; k < started; ++k) pthread_join(ids[k], nullptr);
}

int32_t runThreads() {
    int length = 0;
    const char *text = hostVector->option.hostGetOption("THREADS", &length);
    if (!text || length <= 0) return 1;
    int32_t n = 0;
    for (int k = 0; k < length && text[k] != '\0'; ++k) {
        if (text[k] < '0' || text[k] > '9') return 1;
        n = n * 10 + (text[k] - '0');
        // Stopping here keeps n from overflowing and ignores the rest of the text: "300x" gives
        // 256, but "12x" gives 1.
        if (n > kMaxThreads) return kMaxThreads;
    }
    return n >= 1 ? n : 1;
}
