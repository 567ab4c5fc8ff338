"""Figures of cost for the tests that compare two costs: the least of several
calls, which load on the machine can only raise, never lower."""

import time


def fastest(call, repeat=3):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best
