// Control of the failing operator new (failing_new.cpp). Counts start afresh
// at every fail_new_from; a preloaded copy is reached from Python by ctypes.
#pragma once

extern "C" {

// The n-th allocation from now (1: the next one) fails, and when once is 0
// every allocation after it fails too; n = 0: none fails.
[[gnu::visibility("default")]] void fail_new_from(long n, int once);
// Allocations asked for since then, failed ones included.
[[gnu::visibility("default")]] long allocations_counted();
// Blocks allocated since then less blocks freed since then.
[[gnu::visibility("default")]] long allocations_live();

}  // extern "C"
