import concurrent.futures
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
    "py/src/errors/quoted_text.cpp",
    "py/src/errors/value_text.cpp",
    "py/src/validator/schema_limits.cpp",
    "py/src/validator/stack_hook.cpp",
    "core/src/error_record.cpp",
    "core/src/metrics.cpp",
    "core/src/schema.cpp",
    "core/src/stack.cpp",
    "core/src/utf8.cpp",
    # Of the pattern library only Grapheme_Extend over its Unicode tables (generated in
    # the fixture), for the quoted form of a text.
    "py/src/check/regex/grapheme_extend.cpp",
    # The check: walk, precompute and drivers (tests/support/probe_walk.cpp), without
    # the pattern library, which the probe replaces by patterns that never compile.
    "tests/support/probe_walk.cpp",
    *sorted(str(p.relative_to(ROOT)) for d in ("py/src/check/walk", "py/src/check/precompute")
            for p in (ROOT / d).glob("*.cpp") if p.name != "constraint_pattern.cpp"),
]


@pytest.fixture(scope="session")
def probe(tmp_path_factory):
    """A test-only extension over units of the module that no public call reaches
    in full yet: ValidationError from error records, the value texts, the schema
    limits, and Python code run on a heap stack segment (tests/support/probe.cpp)."""
    compiler = shutil.which("g++") or shutil.which("c++")
    if compiler is None:
        pytest.fail("the probe extension needs a C++ compiler")
    build = tmp_path_factory.mktemp("probe")
    out = build / ("_kestrum_probe" + sysconfig.get_config_var("EXT_SUFFIX"))
    flags = [
        "-std=c++23", "-fPIC", "-fvisibility=hidden",
        "-I" + sysconfig.get_paths()["include"], "-I" + str(ROOT / "py/src"), "-I" + str(ROOT / "core/include"),
        "-I" + str(ROOT / "py/src/check"),
    ]
    # The Unicode tables, made as the build makes them (py/src/check/regex/CMakeLists.txt).
    tables = build / "unicode_tables.cpp"
    subprocess.run([sys.executable, str(ROOT / "py/src/check/regex/generate_unicode_tables.py"),
                    "/usr/share/unicode", str(tables)], check=True)

    def compile_one(source):
        obj = build / (source.replace("/", "_") + ".o")
        subprocess.run([compiler, *flags, "-c", str(ROOT / source), "-o", str(obj)], check=True)
        return str(obj)

    # At most four compilers at once: the machine is shared.
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        objects = list(pool.map(compile_one, [*PROBE_SOURCES, str(tables)]))
    subprocess.run([compiler, "-shared", *objects, "-o", str(out)], check=True)
    spec = importlib.util.spec_from_file_location("_kestrum_probe", out)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    sys.modules["_kestrum_probe"] = module
    return module
