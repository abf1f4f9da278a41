// Memory pools of the host runtime. Every pool tracks its blocks; deleting a
// pool frees them all. A memory limit caps the bytes that all pools and the
// heap hold together, so that out-of-memory paths can be reached on purpose.
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "host/parallel.h"
#include "host/rt_state.h"

namespace kavhost::rt {
namespace {

constexpr size_t kAlign = 16;
// Plain blocks are filled with this pattern so that code relying on zeroed
// memory it did not ask for shows up in tests.
constexpr unsigned char kPlainFill = 0xA5;
constexpr size_t kPlainFillBytes = size_t(1) << 20;
constexpr size_t kMappedBytes = size_t(4) << 20;
constexpr size_t kHugePage = size_t(2) << 20;
// Mapped blocks of this size and more are touched by the step's threads
// before they are handed out: the system zero-fills a page when it is first
// written, and a table filled record by record would otherwise pay for all
// of its pages on one thread.
constexpr size_t kPrefaultBytes = size_t(4) << 20;
constexpr size_t kPrefaultPart = size_t(2) << 20;
constexpr size_t kSmallPage = 4096;

void prefault(void *block, size_t bytes, int threads) {
    if (threads < 2 || bytes < kPrefaultBytes) return;
    char *base = static_cast<char *>(block);
    const size_t parts = (bytes + kPrefaultPart - 1) / kPrefaultPart;
    parallelParts(parts, threads, [&](size_t k) {
        const size_t end = std::min(bytes, (k + 1) * kPrefaultPart);
        for (size_t at = k * kPrefaultPart; at < end; at += kSmallPage)
            *static_cast<volatile char *>(base + at) = 0;
    });
}
static_assert(kAlign <= alignof(std::max_align_t), "calloc's blocks must be aligned as pool blocks are");

void refused(MemoryRefusals &r, uint64_t bytes) {
    if (r.count++ == 0) r.firstBytes = bytes;
}

bool charge(State &st, uint64_t bytes) {
    if (st.memoryLimit != 0 &&
        (bytes > st.memoryLimit || st.bytesInUse > st.memoryLimit - bytes)) {
        refused(st.limitRefusals, bytes);
        return false;
    }
    st.bytesInUse += bytes;
    if (st.bytesInUse > st.peakBytesInUse) {
        if (st.recordingPeaks) st.recordedPeaks.push_back(st.peakBytesInUse);
        st.peakBytesInUse = st.bytesInUse;
    }
    return true;
}

void uncharge(State &st, uint64_t bytes) {
    st.bytesInUse = bytes > st.bytesInUse ? 0 : st.bytesInUse - bytes;
}

kavPool *livePool(State &st, kavPool *pool) {
    if (pool == &st.heap) return pool;
    auto it = st.pools.find(pool);
    return it == st.pools.end() ? nullptr : it->second.get();
}

// A block back to where it came from.
void releaseBlock(void *block, const kavPool::Block &b) {
    if (b.mapped)
        ::munmap(block, b.mapped);
    else
        std::free(block);
}

void freeBlocks(State &st, kavPool &pool, uint64_t onlyStep) {
    for (auto it = pool.blocks.begin(); it != pool.blocks.end();) {
        if (onlyStep != 0 && it->second.step != onlyStep) {
            ++it;
            continue;
        }
        uncharge(st, it->second.size);
        releaseBlock(it->first, it->second);
        it = pool.blocks.erase(it);
    }
}

// --- the services ------------------------------------------------------------

void *svcAlloc(kavPool *pool, size_t size, int flags) {
    State *st = currentState();
    return st ? poolAllocate(*st, pool, size, flags) : nullptr;
}

void svcFree(kavPool *pool, void *block, int, int) {
    if (State *st = currentState()) poolFree(*st, pool, block);
}

int svcPoolCreate(kavPool **out, int, int, int, int) {
    State *st = currentState();
    if (!st) return 1;
    return poolCreate(*st, out);
}

void svcPoolDelete(kavPool *pool) {
    if (State *st = currentState()) poolDelete(*st, pool);
}

void svcMemNotice(void *) {
    if (State *st = currentState()) emitLog(*st, "NOTE: The system is low on memory.");
}

} // namespace

void *poolAllocate(State &st, kavPool *pool, size_t size, int flags) {
    kavPool *p = livePool(st, pool);
    if (!p) {
        emitLog(st, pool ? "ERROR: hostAlloc was given a pool that does not exist."
                         : "ERROR: hostAlloc was given no pool.");
        return nullptr;
    }
    if (size > std::numeric_limits<size_t>::max() - kAlign) {
        refused(st.systemRefusals, size);
        return nullptr;
    }
    if (!charge(st, size)) return nullptr;
    size_t rounded = size == 0 ? kAlign : (size + kAlign - 1) / kAlign * kAlign;
    // Bit 1 of the flags asks for zero-filled memory (8194, 12294): calloc,
    // whose large blocks come zeroed from the system without a pass over
    // them. Other blocks of up to kPlainFillBytes are filled with a pattern,
    // so that a caller that reads before it writes is found out by the tests.
    const bool zero = (flags & 2) != 0;
    // Large blocks are mapped from the system, zero-filled, on huge pages
    // where the system has them: a table of millions of records is then
    // touched without a page fault per 4 KB.
    if (rounded >= kMappedBytes) {
        size_t mapped = (rounded + kHugePage - 1) / kHugePage * kHugePage;
        void *block = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block != MAP_FAILED) {
            ::madvise(block, mapped, MADV_HUGEPAGE);
            prefault(block, mapped, st.stepThreads);
            p->blocks.emplace(block, kavPool::Block{size, st.stepSerial, mapped});
            return block;
        }
    }
    void *block = zero ? std::calloc(1, rounded) : std::aligned_alloc(kAlign, rounded);
    if (!block) {
        uncharge(st, size);
        refused(st.systemRefusals, size);
        return nullptr;
    }
    if (!zero && rounded <= kPlainFillBytes) std::memset(block, kPlainFill, rounded);
    p->blocks.emplace(block, kavPool::Block{size, st.stepSerial});
    return block;
}


void poolFree(State &st, kavPool *pool, void *block) {
    if (!block) return;
    kavPool *p = livePool(st, pool);
    if (!p) {
        emitLog(st, "ERROR: hostFree was given a pool that does not exist.");
        return;
    }
    auto it = p->blocks.find(block);
    if (it == p->blocks.end()) {
        emitLog(st, "ERROR: hostFree was given a block that its pool does not hold.");
        return;
    }
    uncharge(st, it->second.size);
    releaseBlock(block, it->second);
    p->blocks.erase(it);
}

int poolCreate(State &st, kavPool **out) {
    if (!out) return 1;
    *out = nullptr;
    if (!charge(st, kPoolRecordBytes)) return 1;
    auto pool = std::make_unique<kavPool>();
    pool->step = st.stepSerial;
    kavPool *raw = pool.get();
    st.pools.emplace(raw, std::move(pool));
    *out = raw;
    return 0;
}

void poolDelete(State &st, kavPool *pool) {
    if (!pool) return;
    if (pool == &st.heap) {
        emitLog(st, "ERROR: hostPoolDelete was given the host's own allocator.");
        return;
    }
    auto it = st.pools.find(pool);
    if (it == st.pools.end()) {
        emitLog(st, "ERROR: hostPoolDelete was given a pool that does not exist.");
        return;
    }
    freeBlocks(st, *it->second, 0);
    uncharge(st, kPoolRecordBytes);
    st.pools.erase(it);
}

void releaseStepMemory(State &st, uint64_t serial) {
    if (serial == 0) return;
    for (auto it = st.pools.begin(); it != st.pools.end();) {
        if (it->second->step == serial) {
            freeBlocks(st, *it->second, 0);
            uncharge(st, kPoolRecordBytes);
            it = st.pools.erase(it);
        } else {
            ++it;
        }
    }
    freeBlocks(st, st.heap, serial);
}

void releaseAllMemory(State &st) {
    for (auto &entry : st.pools) {
        freeBlocks(st, *entry.second, 0);
        uncharge(st, kPoolRecordBytes);
    }
    st.pools.clear();
    freeBlocks(st, st.heap, 0);
}

void installMemoryServices(kavServices &vector) {
    vector.memory.hostAlloc = svcAlloc;
    vector.memory.hostFree = svcFree;
    vector.memory.hostPoolCreate = svcPoolCreate;
    vector.memory.hostPoolDelete = svcPoolDelete;
    vector.memory.hostMemNotice = svcMemNotice;
}

} // namespace kavhost::rt
