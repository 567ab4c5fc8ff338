"""Running one piece of test code in many threads at once."""

import threading


def run_in_threads(fn, n=8):
    """fn(i) for i in range(n), each in its own thread, all released together;
    their results in thread order. An exception in any thread fails the caller."""
    barrier = threading.Barrier(n)
    out = [None] * n
    errors = []

    def body(i):
        try:
            barrier.wait()
            out[i] = fn(i)
        except BaseException as e:  # noqa: BLE001  (reported below, whatever it is)
            errors.append(e)

    threads = [threading.Thread(target=body, args=(i,)) for i in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors, errors
    return out
