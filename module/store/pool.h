// Defaults of the problem record and its two bump allocators.
#pragma once

#include "store/problem.h"

int setDefaults(planProblem *problem);
// A block of size bytes carved from the problem pool; NULL when memory is
// exhausted (message 351 is marked then).
void *problemAlloc(planProblem *problem, int64_t size);
// Same rules over the work pool and its chunk list.
void *workAlloc(planProblem *problem, int64_t size);
void markOutOfMemory(planProblem *problem);
int freeLargeTables(planProblem *problem);

// Zero-filled block of its own from the problem or work pool (hostAlloc with
// flags 8194); NULL after marking out-of-memory.
void *poolBlock(planProblem *problem, kavPool *pool, int64_t size);
void poolRelease(kavPool *pool, void *block);
