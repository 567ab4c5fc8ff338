import importlib.util
import pathlib
import shutil
import subprocess
import sys
import sysconfig

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent

# The units of the module that the probe exposes, with what they need of the core.
PROBE_SOURCES = [
    "tests/support/probe.cpp",
    "py/src/exception/validation_error.cpp",
    "py/src/errors/value_text.cpp",
    "py/src/validator/schema_limits.cpp",
    "py/src/validator/stack_hook.cpp",
    "core/src/error_record.cpp",
    "core/src/metrics.cpp",
    "core/src/schema.cpp",
    "core/src/stack.cpp",
]


@pytest.fixture(scope="session")
def probe(tmp_path_factory):
    """A test-only extension over the ValidationError and value-text units."""
    compiler = shutil.which("g++") or shutil.which("c++")
    if compiler is None:
        pytest.fail("the probe extension needs a C++ compiler")
    out = tmp_path_factory.mktemp("probe") / ("_kestrum_probe" + sysconfig.get_config_var("EXT_SUFFIX"))
    cmd = [
        compiler, "-std=c++23", "-shared", "-fPIC", "-fvisibility=hidden",
        "-I" + sysconfig.get_paths()["include"], "-I" + str(ROOT / "py/src"), "-I" + str(ROOT / "core/include"),
        *[str(ROOT / s) for s in PROBE_SOURCES], "-o", str(out),
    ]
    subprocess.run(cmd, check=True)
    spec = importlib.util.spec_from_file_location("_kestrum_probe", out)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    sys.modules["_kestrum_probe"] = module
    return module
