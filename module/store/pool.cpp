// Defaults of the problem record and the two bump allocators over the run's
// pools.
//
// A chunk is kChunkBytes (4096) bytes. Requests are carved from the current
// chunk while size + fill stays below 4000; each carved block starts at the
// fill count rounded up to 8 bytes, so every block is aligned for doubles and
// pointers. The 96 bytes a chunk holds beyond 4000 absorb that rounding. A
// request of 4000 bytes or more gets a block of its own. Chunks and blocks of
// their own come zero-filled from the pool (flags 8194), so carved blocks are
// zero-filled as well.
#include "store/pool.h"

#include <cstring>

#include "store/codes.h"
#include "store/messages.h"
#include "store/services.h"

namespace {

constexpr int32_t kChunkLimit = 4000;
constexpr int64_t kChunkBytes = 4096;
constexpr int32_t kAlign = 8;

constexpr int32_t kPrimes[24] = {
    251,      509,      1021,     2039,      4093,      8191,      16381,     32749,
    65521,    131071,   262139,   524287,    1048573,   2097143,   4194301,   8388593,
    16777213, 33554393, 67108859, 134217689, 268435399, 536870909, 1073741789, 2147483647};

constexpr int32_t kMasks[17] = {0,    3,    7,    15,    31,    63,    127,   255,  511,
                                1023, 2047, 4095, 8191, 16383, 32767, 65535, 131071};

inline int32_t alignedFill(int32_t fill) { return (fill + (kAlign - 1)) & ~(kAlign - 1); }

} // namespace

int setDefaults(planProblem *problem) {
    problem->nPrimes = 24;
    memcpy(problem->primes, kPrimes, sizeof kPrimes);
    problem->nMasks = 17;
    memcpy(problem->masks, kMasks, sizeof kMasks);

    problem->itemMap.count = -1;
    problem->itemGroupMap.count = -1;
    problem->locMap.count = -1;
    problem->locGroupMap.count = -1;
    problem->ilTable.count = -1;
    problem->ownElastTable.count = -1;

    problem->problemFill = kChunkLimit;
    problem->workFill = kChunkLimit;
    problem->workChunks = nullptr;

    problem->debugLevel = 0;
    problem->doubleCheck = 0;
    problem->shareModel = 0;
    return KAVRC_SUCCESSFUL;
}

void markOutOfMemory(planProblem *problem) {
    for (msgRecord *m = problem->messages; m; m = m->next) {
        if (m->msgID == MSG_MEMORY_STATUS) {
            m->attr3 = -1;
            return;
        }
    }
}

void *poolBlock(planProblem *problem, kavPool *pool, int64_t size) {
    if (size < 0) {
        markOutOfMemory(problem);
        return nullptr;
    }
    void *block = hostAlloc(pool, (size_t)size, KAV_ALLOC_ZERO);
    if (!block) markOutOfMemory(problem);
    return block;
}

void poolRelease(kavPool *pool, void *block) { hostFree(pool, block); }

void *problemAlloc(planProblem *problem, int64_t size) {
    if (size < 0) {
        // A negative size comes from a corrupt count; nothing can be handed out.
        markOutOfMemory(problem);
        return nullptr;
    }
    if (size + problem->problemFill < kChunkLimit && problem->problemChunk) {
        int32_t start = alignedFill(problem->problemFill);
        problem->problemFill = start + (int32_t)size;
        return problem->problemChunk + start;
    }
    if (size >= kChunkLimit) return poolBlock(problem, problem->problemPool, size);

    uint8_t *chunk = (uint8_t *)poolBlock(problem, problem->problemPool, kChunkBytes);
    if (!chunk) return nullptr;
    problem->problemChunk = chunk;
    problem->problemFill = (int32_t)size;
    return chunk;
}

void *workAlloc(planProblem *problem, int64_t size) {
    if (size < 0) {
        markOutOfMemory(problem);
        return nullptr;
    }
    if (size + problem->workFill < kChunkLimit && problem->workChunks) {
        int32_t start = alignedFill(problem->workFill);
        problem->workFill = start + (int32_t)size;
        return (uint8_t *)problem->workChunks->block + start;
    }

    bool ownBlock = size >= kChunkLimit;
    void *block = poolBlock(problem, problem->workPool, ownBlock ? size : kChunkBytes);
    if (!block) return nullptr;
    workChunk *desc =
        (workChunk *)poolBlock(problem, problem->workPool, (int64_t)sizeof(workChunk));
    if (!desc) {
        hostFree(problem->workPool, block);
        return nullptr;
    }
    desc->block = block;

    if (ownBlock) {
        // Second place keeps the current chunk at the head of the list.
        if (problem->workChunks) {
            desc->next = problem->workChunks->next;
            problem->workChunks->next = desc;
        } else {
            desc->next = nullptr;
            problem->workChunks = desc;
        }
        return block;
    }

    desc->next = problem->workChunks;
    problem->workChunks = desc;
    problem->workFill = (int32_t)size;
    return block;
}

int freeLargeTables(planProblem *problem) {
    if (problem->decision) {
        hostFree(hostVector->memory.hostHeap, problem->decision);
        problem->decision = nullptr;
    }
    return KAVRC_SUCCESSFUL;
}
