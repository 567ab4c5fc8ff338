import importlib.util
import os
import pathlib
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent



def built(pattern):
    """A target of the CMake build with the tests (`make test` makes it), found in the
    build folder that KESTRUM_TEST_BUILD names."""
    folder = pathlib.Path(os.environ.get("KESTRUM_TEST_BUILD", ROOT / "build" / "dev"))
    found = sorted(folder.rglob(pattern))
    if not found:
        pytest.fail(f"no {pattern} under {folder}: build with the tests first (make test)")
    return found[0].resolve()


@pytest.fixture(scope="session")
def probe():
    """A test-only extension over units of the module that no public call reaches
    in full: ValidationError from error records, the value texts, the schema
    limits, Python code run on a heap stack segment (tests/support/probe.cpp),
    validators assembled from node descriptions (tests/support/probe_walk.cpp),
    texts that collide under the standard string hash (tests/support/colliding_keys.cpp),
    and the Validator class over the probe's own units, whose looks at pending signals
    it counts and trips (tests/support/probe_looks.cpp)."""
    path = built("_kestrum_probe*.so")
    spec = importlib.util.spec_from_file_location("_kestrum_probe", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    sys.modules["_kestrum_probe"] = module
    return module
