// Defaults of the problem record and the two bump allocators.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "store/messages.h"
#include "store/services.h"
#include "store/pool.h"
#include "support/testhost.h"

using kavtest::TestHost;

namespace {

// A record as the driver has it right after setDefaults (no message yet),
// on the pools of the test host's problem.
struct FreshProblem {
    TestHost host;
    planProblem p{};
    FreshProblem() {
        planProblem *base = host.problem();
        std::memset(static_cast<void *>(&p), 0, sizeof p);
        p.problemPool = base->problemPool;
        p.workPool = base->workPool;
        p.parseState = base->parseState;
        setDefaults(&p);
    }
    int32_t memoryStatus() const {
        for (const msgRecord *m = p.messages; m; m = m->next)
            if (m->msgID == 351) return m->attr3;
        return 0;
    }
};

bool isPrime(int64_t n) {
    if (n < 2) return false;
    for (int64_t d = 2; d * d <= n; ++d)
        if (n % d == 0) return false;
    return true;
}

bool allZero(const void *block, size_t size) {
    const unsigned char *b = static_cast<const unsigned char *>(block);
    for (size_t i = 0; i < size; ++i)
        if (b[i] != 0) return false;
    return true;
}

} // namespace

TEST(PoolDefaults, PrimesAreTheLargestBelowEachPowerOfTwo) {
    planProblem p{};
    ASSERT_EQ(setDefaults(&p), 0);
    ASSERT_EQ(p.nPrimes, 24);
    for (int k = 8; k <= 31; ++k) {
        int64_t prime = p.primes[k - 8];
        int64_t limit = int64_t(1) << k;
        EXPECT_LT(prime, limit) << "k=" << k;
        EXPECT_TRUE(isPrime(prime)) << prime;
        for (int64_t n = prime + 1; n < limit; ++n) EXPECT_FALSE(isPrime(n)) << n;
    }
}

TEST(PoolDefaults, MasksCountersAndFills) {
    planProblem p{};
    ASSERT_EQ(setDefaults(&p), 0);
    ASSERT_EQ(p.nMasks, 17);
    EXPECT_EQ(p.masks[0], 0);
    for (int k = 2; k <= 17; ++k) EXPECT_EQ(p.masks[k - 1], (1 << k) - 1) << "k=" << k;

    // The six tables that are created on demand start as "not created".
    EXPECT_EQ(p.itemMap.count, -1);
    EXPECT_EQ(p.itemGroupMap.count, -1);
    EXPECT_EQ(p.locMap.count, -1);
    EXPECT_EQ(p.locGroupMap.count, -1);
    EXPECT_EQ(p.ilTable.count, -1);
    EXPECT_EQ(p.ownElastTable.count, -1);
    // The others stay as the zeroed record has them.
    EXPECT_EQ(p.candGroupMap.count, 0);
    EXPECT_EQ(p.iltTable.count, 0);
    EXPECT_EQ(p.crossElastTable.count, 0);
    EXPECT_EQ(p.valueMemberTable.count, 0);

    EXPECT_EQ(p.problemFill, 4000);
    EXPECT_EQ(p.workFill, 4000);
    EXPECT_EQ(p.workChunks, nullptr);
    EXPECT_EQ(p.debugLevel, 0);
    EXPECT_EQ(p.doubleCheck, 0);
    EXPECT_EQ(p.shareModel, 0);
}

TEST(ProblemAlloc, FirstRequestOpensAChunkAndTheChunkRuleHolds) {
    FreshProblem f;
    planProblem &p = f.p;
    kavhost::Runtime &rt = f.host.runtime();
    size_t blocks = rt.poolBlockCount(p.problemPool);

    // Even a request of 0 bytes opens a chunk after the defaults.
    void *empty = problemAlloc(&p, 0);
    ASSERT_NE(empty, nullptr);
    ASSERT_NE(p.problemChunk, nullptr);
    EXPECT_EQ(empty, p.problemChunk);
    EXPECT_EQ(p.problemFill, 0);
    EXPECT_EQ(rt.poolBlockCount(p.problemPool), blocks + 1);
    uint8_t *chunk = p.problemChunk;

    // 3999 bytes from the empty chunk are carved from it.
    void *carved = problemAlloc(&p, 3999);
    EXPECT_EQ(carved, chunk);
    EXPECT_EQ(p.problemFill, 3999);
    EXPECT_EQ(rt.poolBlockCount(p.problemPool), blocks + 1);

    // 4000 bytes get a block of their own; the chunk stays current.
    uint8_t *own = static_cast<uint8_t *>(problemAlloc(&p, 4000));
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(own + 4000 <= chunk || own >= chunk + 4000);
    EXPECT_EQ(p.problemChunk, chunk);
    EXPECT_EQ(p.problemFill, 3999);
    EXPECT_EQ(rt.poolBlockCount(p.problemPool), blocks + 2);
    EXPECT_TRUE(allZero(own, 4000));

    // 1 + 3999 is not below 4000: a new chunk.
    void *next = problemAlloc(&p, 1);
    EXPECT_NE(p.problemChunk, chunk);
    EXPECT_EQ(next, p.problemChunk);
    EXPECT_EQ(p.problemFill, 1);
    EXPECT_EQ(rt.poolBlockCount(p.problemPool), blocks + 3);
}

TEST(ProblemAlloc, CarvedBlocksAreAlignedDisjointAndZeroed) {
    FreshProblem f;
    planProblem &p = f.p;
    const int64_t sizes[] = {1, 3, 8, 13, 24, 7, 100, 5, 999, 2, 1500, 17, 31};
    struct Block {
        uint8_t *at;
        int64_t size;
    };
    std::vector<Block> got;
    for (int64_t size : sizes) {
        uint8_t *b = static_cast<uint8_t *>(problemAlloc(&p, size));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u) << "size " << size;
        EXPECT_TRUE(allZero(b, static_cast<size_t>(size))) << "size " << size;
        std::memset(b, static_cast<int>(got.size() + 1), static_cast<size_t>(size));
        got.push_back({b, size});
    }
    // Every block still holds its own pattern: nothing overlapped.
    for (size_t i = 0; i < got.size(); ++i)
        for (int64_t k = 0; k < got[i].size; ++k)
            ASSERT_EQ(got[i].at[k], static_cast<uint8_t>(i + 1)) << "block " << i;
}

TEST(ProblemAlloc, PoolFailureKeepsEarlierBlocksAndMarksMemoryStatus) {
    TestHost host;
    planProblem *p = host.problem();
    std::vector<uint8_t *> earlier;
    for (int i = 0; i < 5; ++i) {
        uint8_t *b = static_cast<uint8_t *>(problemAlloc(p, 1000));
        ASSERT_NE(b, nullptr);
        std::memset(b, 0x40 + i, 1000);
        earlier.push_back(b);
    }
    uint8_t *own = static_cast<uint8_t *>(problemAlloc(p, 6000));
    ASSERT_NE(own, nullptr);
    std::memset(own, 0x77, 6000);

    host.setMemoryLimit(host.runtime().bytesInUse() + 100);
    EXPECT_EQ(problemAlloc(p, 5000), nullptr); // a block of its own
    EXPECT_EQ(problemAlloc(p, 3000), nullptr); // a new chunk
    ASSERT_NE(p->messages, nullptr);
    EXPECT_EQ(p->messages->msgID, 351);
    EXPECT_EQ(p->messages->attr3, -1);

    for (int i = 0; i < 5; ++i)
        for (int k = 0; k < 1000; ++k) ASSERT_EQ(earlier[i][k], 0x40 + i);
    for (int k = 0; k < 6000; ++k) ASSERT_EQ(own[k], 0x77);
}

TEST(ProblemAlloc, NegativeSizeIsRefused) {
    FreshProblem f;
    ASSERT_EQ(recordMessage(&f.p, 351, -1, -1, 1), 0);
    EXPECT_EQ(problemAlloc(&f.p, -8), nullptr);
    EXPECT_EQ(workAlloc(&f.p, -8), nullptr);
    EXPECT_EQ(f.memoryStatus(), -1);
}

TEST(WorkAlloc, ChunksAndOwnBlocksOnTheDescriptorList) {
    FreshProblem f;
    planProblem &p = f.p;

    // With an empty list, a large request's descriptor becomes the head.
    void *big1 = workAlloc(&p, 5000);
    ASSERT_NE(big1, nullptr);
    ASSERT_NE(p.workChunks, nullptr);
    EXPECT_EQ(p.workChunks->block, big1);
    EXPECT_EQ(p.workChunks->next, nullptr);
    EXPECT_EQ(p.workFill, 4000);
    EXPECT_TRUE(allZero(big1, 5000));

    // A small request still opens a chunk, at the head.
    void *small1 = workAlloc(&p, 100);
    ASSERT_NE(small1, nullptr);
    EXPECT_EQ(p.workChunks->block, small1);
    EXPECT_EQ(p.workChunks->next->block, big1);
    EXPECT_EQ(p.workFill, 100);
    void *chunk1 = small1;

    // Carved from the current chunk: no new descriptor.
    uint8_t *small2 = static_cast<uint8_t *>(workAlloc(&p, 200));
    EXPECT_EQ(small2, static_cast<uint8_t *>(chunk1) + 104);
    EXPECT_EQ(p.workFill, 304);

    // A large request goes in second place, after the current chunk.
    void *big2 = workAlloc(&p, 4000);
    ASSERT_NE(big2, nullptr);
    EXPECT_EQ(p.workChunks->block, chunk1);
    EXPECT_EQ(p.workChunks->next->block, big2);
    EXPECT_EQ(p.workChunks->next->next->block, big1);
    EXPECT_EQ(p.workFill, 304);

    // Exhausting the chunk opens the next one at the head.
    void *small3 = workAlloc(&p, 3700);
    ASSERT_NE(small3, nullptr);
    EXPECT_NE(small3, chunk1);
    EXPECT_EQ(p.workChunks->block, small3);
    EXPECT_EQ(p.workChunks->next->block, chunk1);

    int n = 0;
    for (const workChunk *c = p.workChunks; c; c = c->next) ++n;
    EXPECT_EQ(n, 4);
}

TEST(WorkAlloc, FailureMarksMemoryStatus) {
    FreshProblem f;
    planProblem &p = f.p;
    ASSERT_EQ(recordMessage(&p, 351, -1, -1, 1), 0);
    void *first = workAlloc(&p, 64);
    ASSERT_NE(first, nullptr);
    std::memset(first, 0x5A, 64);
    f.host.setMemoryLimit(f.host.runtime().bytesInUse() + 16);
    EXPECT_EQ(workAlloc(&p, 8000), nullptr);
    EXPECT_EQ(f.memoryStatus(), -1);
    // The current chunk is still usable for requests that fit.
    void *more = workAlloc(&p, 64);
    EXPECT_NE(more, nullptr);
    EXPECT_EQ(static_cast<uint8_t *>(first)[63], 0x5A);
}

TEST(PoolBlock, ZeroFilledOwnBlockAndFailure) {
    TestHost host;
    planProblem *p = host.problem();
    size_t before = host.runtime().poolBlockCount(p->workPool);
    void *b = poolBlock(p, p->workPool, 333);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(allZero(b, 333));
    EXPECT_EQ(host.runtime().poolBlockCount(p->workPool), before + 1);
    poolRelease(p->workPool, b);
    EXPECT_EQ(host.runtime().poolBlockCount(p->workPool), before);
    EXPECT_TRUE(host.errors().empty());

    host.setMemoryLimit(host.runtime().bytesInUse() + 10);
    EXPECT_EQ(poolBlock(p, p->problemPool, 1000), nullptr);
    EXPECT_EQ(p->messages->attr3, -1);
}

TEST(MarkOutOfMemory, SetsTheNewest351RecordOnly) {
    TestHost host;
    planProblem *p = host.problem(); // holds (351, -1, -1, 1)
    ASSERT_EQ(recordMessage(p, 2000, 5, -1, -1), 0);
    ASSERT_EQ(recordMessage(p, 351, -1, -1, 1), 0);
    markOutOfMemory(p);
    const msgRecord *newest = p->messages;
    ASSERT_EQ(newest->msgID, 351);
    EXPECT_EQ(newest->attr3, -1);
    EXPECT_EQ(newest->next->attr3, -1); // message 2000 keeps its attributes
    EXPECT_EQ(newest->next->attr1, 5);
    EXPECT_EQ(newest->next->next->msgID, 351);
    EXPECT_EQ(newest->next->next->attr3, 1);
}

TEST(FreeLargeTables, ReleasesTheDecisionVectorOnce) {
    TestHost host;
    planProblem *p = host.problem();
    kavPool *heap = hostVector->memory.hostHeap;
    size_t before = host.runtime().poolBlockCount(heap);
    p->decision = static_cast<double *>(hostAlloc(heap, 10 * sizeof(double), KAV_ALLOC_PLAIN));
    ASSERT_NE(p->decision, nullptr);
    EXPECT_EQ(freeLargeTables(p), 0);
    EXPECT_EQ(p->decision, nullptr);
    EXPECT_EQ(host.runtime().poolBlockCount(heap), before);
    EXPECT_EQ(freeLargeTables(p), 0); // nothing left to free, nothing reported
    EXPECT_TRUE(host.errors().empty());
}

namespace {
std::vector<std::vector<long long>> gFrees; // pool, block, a, b
void (*gRealFree)(kavPool *, void *, int, int) = nullptr;
void recordFree(kavPool *pool, void *block, int a, int b) {
    gFrees.push_back({(long long)(uintptr_t)pool, (long long)(uintptr_t)block, a, b});
    gRealFree(pool, block, a, b);
}
} // namespace

// Blocks go back to their own pool as hostFree (pool, block, -1, 4).
TEST(PoolRelease, HostFreeOfTheBlocksOwnPool) {
    TestHost host;
    planProblem *p = host.problem();
    kavServices copy = *hostVector;
    const kavServices *saved = hostVector;
    gRealFree = copy.memory.hostFree;
    copy.memory.hostFree = recordFree;
    hostVector = &copy;
    gFrees.clear();

    void *block = poolBlock(p, p->workPool, 100);
    poolRelease(p->workPool, block);
    poolRelease(p->workPool, nullptr); // nothing to release
    kavPool *heap = copy.memory.hostHeap;
    p->decision = static_cast<double *>(hostAlloc(heap, 64, KAV_ALLOC_PLAIN));
    void *decision = p->decision;
    freeLargeTables(p);
    hostVector = saved;

    auto id = [](const void *x) { return (long long)(uintptr_t)x; };
    EXPECT_EQ(gFrees, (std::vector<std::vector<long long>>{{id(p->workPool), id(block), -1, 4},
                                                            {id(heap), id(decision), -1, 4}}));
}

namespace {
std::vector<std::pair<kavPool *, int>> gAllocs; // pool, flags
void *(*gRealAlloc)(kavPool *, size_t, int) = nullptr;
void *recordAlloc(kavPool *pool, size_t size, int flags) {
    gAllocs.push_back({pool, flags});
    return gRealAlloc(pool, size, flags);
}
} // namespace

// The allocators' chunks, blocks of their own and descriptors are zero-filled
// blocks (flags 8194) of the allocator's own pool.
TEST(PoolAllocations, ZeroFilledBlocksOfTheirOwnPool) {
    FreshProblem f;
    planProblem &p = f.p;
    kavServices copy = *hostVector;
    const kavServices *saved = hostVector;
    gRealAlloc = copy.memory.hostAlloc;
    copy.memory.hostAlloc = recordAlloc;
    hostVector = &copy;
    gAllocs.clear();
    ASSERT_NE(problemAlloc(&p, 10), nullptr);   // a chunk
    ASSERT_NE(problemAlloc(&p, 10), nullptr);   // carved
    ASSERT_NE(problemAlloc(&p, 5000), nullptr); // its own block
    ASSERT_NE(workAlloc(&p, 10), nullptr);      // a chunk and its descriptor
    ASSERT_NE(workAlloc(&p, 6000), nullptr);    // its own block and descriptor
    hostVector = saved;
    kavPool *prob = p.problemPool, *work = p.workPool;
    EXPECT_EQ(gAllocs, (std::vector<std::pair<kavPool *, int>>{{prob, 8194},
                                                               {prob, 8194},
                                                               {work, 8194},
                                                               {work, 8194},
                                                               {work, 8194},
                                                               {work, 8194}}));
}
