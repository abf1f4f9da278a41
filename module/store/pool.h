// Defaults of the problem record and its two bump allocators.
#pragma once

#include "store/problem.h"

int setDefaults(planProblem *problem);
// A block of size bytes carved from the problem pool, zero-filled and
// aligned to 8 bytes; NULL when memory is exhausted (message 351 is marked
// then). Carved blocks are never freed one by one: they go with the pool.
void *problemAlloc(planProblem *problem, int64_t size);
// Same rules over the work pool and its chunk list (never hostFree a
// carved block either).
void *workAlloc(planProblem *problem, int64_t size);
void markOutOfMemory(planProblem *problem);
// Frees the decision vector (a block of the host's own allocator,
// hostVector->memory.hostHeap) and clears the pointer; returns 0.
int freeLargeTables(planProblem *problem);

// Zero-filled block of its own from the problem or work pool (hostAlloc with
// flags 8194); NULL after marking out-of-memory.
void *poolBlock(planProblem *problem, kavPool *pool, int64_t size);
void poolRelease(kavPool *pool, void *block);
