"""The benchmark: kestrum beside the libraries a user would otherwise pick, and beside the
floor (bench/floor/floor.cpp, the bare work of each workload), in one run.

    make bench                                   # from the repository, on the host
    VENV/bin/python bench/run.py [--runs N] [--only WORKLOAD...]

Every (workload, contender) cell runs in a fresh process, once per round; the rounds
interleave the cells so that the machine's drift falls on all of them alike. Inside its
process a cell builds its data, calls once to warm up (first-use tables, imports, caches)
and then times a few calls, keeping their median. The table shows, across rounds, the
median of those figures and their min and max (the machine's noise), and the ratios:
a peer's time over ours (above 1: we are faster), and ours over the floor's.
JSON cells also show the peak memory of one call above the process's resident size.
"""

import argparse
import gc
import importlib.util
import json
import os
import shutil
import statistics
import subprocess
import sys
import sysconfig
import time
from typing import Literal, TypedDict

_HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(_HERE)
FLOOR_SOURCE = os.path.join(_HERE, "floor", "floor.cpp")
MIN_CALLS, MAX_CALLS, BUDGET = 5, 40, 0.25  # timed calls per process, and seconds to spend on them
SLOW = 0.5  # seconds: a warm-up slower than this gets a single timed call

# ---------------------------------------------------------------------------------------
# Data


class Owner(TypedDict):
    login: str
    age: int


class Record(TypedDict):
    id: int
    name: str
    score: float
    active: bool
    tags: list[str]
    owner: Owner
    note: str | None


RECORD_LITERAL = {
    "id": int,
    "name": str,
    "score": float,
    "active": bool,
    "tags": list[str],
    "owner": {"login": str, "age": int},
    "note": str | None,
}

RECORD_JSON_SCHEMA = {
    "type": "object",
    "properties": {
        "id": {"type": "integer"},
        "name": {"type": "string"},
        "score": {"type": "number"},
        "active": {"type": "boolean"},
        "tags": {"type": "array", "items": {"type": "string"}},
        "owner": {
            "type": "object",
            "properties": {"login": {"type": "string"}, "age": {"type": "integer"}},
            "required": ["login", "age"],
            "additionalProperties": False,
        },
        "note": {"type": ["string", "null"]},
    },
    "required": ["id", "name", "score", "active", "tags", "owner", "note"],
    "additionalProperties": False,
}

NAMES = [f"name{i:03d}" for i in range(100)]
NAME_LITERAL = Literal[tuple(NAMES)]


def record(i):
    return {
        "id": i,
        "name": f"user{i}",
        "score": i / 3,
        "active": i % 2 == 0,
        "tags": ["a", "b", "c"],
        "owner": {"login": f"l{i}", "age": 30 + i % 50},
        "note": None if i % 3 else f"note {i}",
    }


def records(n=10_000):
    return [record(i) for i in range(n)]


# Each record wrong once, at a field that turns with the record's number.
WRONG = [
    ("id", "1"), ("name", 7), ("score", "x"), ("active", 1),
    ("tags", ["a", 2]), ("owner", {"login": "l", "age": "30"}), ("note", 0),
]


def wrong_records(n=10_000):
    out = records(n)
    for i, r in enumerate(out):
        key, value = WRONG[i % len(WRONG)]
        r[key] = value
    return out


def json_document(target=5_000_000):
    """The records of the object workloads, as many as make about `target` bytes."""
    parts, size, i = [], 2, 0
    while size < target:
        part = json.dumps(record(i))
        parts.append(part)
        size += len(part) + 2
        i += 1
    return ("[" + ", ".join(parts) + "]").encode()


# 100 fields of varied kinds; `tag` makes every schema fresh so that no cache answers.
FIELD_KINDS = ["int", "str", "float", "bool", "list[str]", "str|None", "dict[str,int]",
               "Literal", "list[int]", "nested"]


def wide_fields(tag):
    return [(f"f{j}_{tag}", FIELD_KINDS[j % len(FIELD_KINDS)]) for j in range(100)]


def wide_python(tag, nested):
    kinds = {"int": int, "str": str, "float": float, "bool": bool, "list[str]": list[str],
             "str|None": str | None, "dict[str,int]": dict[str, int], "Literal": Literal["a", "b"],
             "list[int]": list[int]}
    fields = {}
    for name, kind in wide_fields(tag):
        fields[name] = nested(f"N{name}") if kind == "nested" else kinds[kind]
    return fields


def wide_json_schema(tag):
    kinds = {"int": {"type": "integer"}, "str": {"type": "string"}, "float": {"type": "number"},
             "bool": {"type": "boolean"}, "list[str]": {"type": "array", "items": {"type": "string"}},
             "str|None": {"type": ["string", "null"]},
             "dict[str,int]": {"type": "object", "additionalProperties": {"type": "integer"}},
             "Literal": {"enum": ["a", "b"]}, "list[int]": {"type": "array", "items": {"type": "integer"}},
             "nested": {"type": "object", "properties": {"x": {"type": "integer"}}, "required": ["x"],
                        "additionalProperties": False}}
    fields = wide_fields(tag)
    return {"type": "object", "properties": {n: kinds[k] for n, k in fields},
            "required": [n for n, _ in fields], "additionalProperties": False}


# ---------------------------------------------------------------------------------------
# Contenders: each returns (setup() -> call, note). setup builds everything a user would
# build once (validators, adapters, compiled functions); call() is the timed work.


def kestrum_validator(schema):
    from kestrum import Validator

    return Validator(schema)


def must_pass(result):
    """A False answer would be fast and wrong: the benchmark refuses it."""
    if result is False:
        raise AssertionError("the passing workload failed")
    return result


def expect_failure(fn, count_errors=None):
    """The call for a failing workload: the raise is the work; the errors are read out."""
    def call():
        try:
            fn()
        except Exception as e:  # noqa: BLE001
            if count_errors:
                count_errors(e)
            return
        raise AssertionError("the failing workload passed")
    return call


def strict_pydantic(schema):
    import pydantic

    return pydantic.TypeAdapter(schema)


def msgspec_struct_types():
    import msgspec

    class OwnerS(msgspec.Struct, forbid_unknown_fields=True):
        login: str
        age: int

    class RecordS(msgspec.Struct, forbid_unknown_fields=True):
        id: int
        name: str
        score: float
        active: bool
        tags: list[str]
        owner: OwnerS
        note: str | None

    return RecordS


def typeguard_all(schema):
    import typeguard

    def call(data):
        typeguard.check_type(data, schema, collection_check_strategy=typeguard.CollectionCheckStrategy.ALL_ITEMS)
        return True
    return call


def jsonschema_validator(schema):
    import jsonschema

    cls = jsonschema.validators.validator_for(schema, default=jsonschema.Draft202012Validator)
    cls.check_schema(schema)
    return cls(schema)


NOTE_BUILDS = "builds new objects"
NOTE_FIRST = "stops at the first error"
NOTE_ALL_ITEMS = "every element with ALL_ITEMS (its default samples one)"
NOTE_INT_FLOAT = "counts an int as a number"


def object_cells(schema, data, floor_call, peers_schema, json_schema):
    """The contenders of a workload over Python objects that pass."""
    cells = {
        "kestrum is_valid": (lambda: (lambda v: lambda: must_pass(v.is_valid(data)))(kestrum_validator(schema)), ""),
        "kestrum validate": (lambda: (lambda v: lambda: v.validate(data))(kestrum_validator(schema)), ""),
        "pydantic": (lambda: (lambda a: lambda: a.validate_python(data, strict=True))(strict_pydantic(peers_schema)),
                     "validate_python(strict=True); " + NOTE_BUILDS),
        "msgspec": (lambda: (lambda m: lambda: m.convert(data, peers_schema, strict=True))(__import__("msgspec")),
                    "convert(strict=True); " + NOTE_BUILDS),
        "fastjsonschema": (lambda: (lambda f: lambda: f(data))(__import__("fastjsonschema").compile(json_schema)),
                           "compiled JSON Schema; " + NOTE_INT_FLOAT if "number" in json.dumps(json_schema)
                           else "compiled JSON Schema"),
        "jsonschema": (lambda: (lambda v: lambda: v.validate(data))(jsonschema_validator(json_schema)),
                       "Draft 2020-12 validator"),
        "typeguard": (lambda: (lambda f: lambda: f(data))(typeguard_all(peers_schema)), NOTE_ALL_ITEMS),
    }
    if floor_call:
        cells["floor"] = (floor_call, "bare type tests in C++")
    return cells


def floor_module():
    path = os.environ["KESTRUM_BENCH_FLOOR"]
    spec = importlib.util.spec_from_file_location("_kestrum_floor", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def w_list_int():
    data = list(range(1_000_000))
    return object_cells(list[int], data, lambda: (lambda f: lambda: f.list_of_int(data))(floor_module()),
                        list[int], {"type": "array", "items": {"type": "integer"}})


def w_records(schema):
    def make():
        data = records()
        cells = object_cells(list[schema], data, lambda: (lambda f: lambda: f.records(data))(floor_module()),
                             list[Record], {"type": "array", "items": RECORD_JSON_SCHEMA})
        if schema is not Record:  # the peers take a typed dict: their figures are in the next workload
            cells = {k: v for k, v in cells.items() if k.startswith("kestrum") or k == "floor"}
        return cells
    return make


def w_literals():
    data = [NAMES[(i * 37) % 100] for i in range(100_000)]
    choices = frozenset(NAMES)
    return object_cells(list[NAME_LITERAL], data,
                        lambda: (lambda f: lambda: f.literals(data, choices))(floor_module()),
                        list[NAME_LITERAL], {"type": "array", "items": {"enum": NAMES}})


def w_failing():
    data = wrong_records()

    def kestrum_errors(e):
        assert len(e.errors) == len(data), len(e.errors)

    # Both sides hand over every error as Python data: ours are built with the exception,
    # pydantic builds its error dicts when errors() is called.
    def pydantic_errors(e):
        assert len(e.errors()) == len(data), e.error_count()

    def jsonschema_all():
        v = jsonschema_validator({"type": "array", "items": RECORD_JSON_SCHEMA})

        def call():
            errors = list(v.iter_errors(data))
            assert errors
        return call

    return {
        "kestrum validate": (lambda: (lambda v: expect_failure(lambda: v.validate(data), kestrum_errors))(
            kestrum_validator(list[RECORD_LITERAL])), "every error"),
        "pydantic": (lambda: (lambda a: expect_failure(lambda: a.validate_python(data, strict=True),
                                                       pydantic_errors))(strict_pydantic(list[Record])),
                     "every error, read through errors()"),
        "msgspec": (lambda: (lambda m: expect_failure(lambda: m.convert(data, list[Record], strict=True)))(
            __import__("msgspec")), NOTE_FIRST),
        "fastjsonschema": (lambda: (lambda f: expect_failure(lambda: f(data)))(__import__("fastjsonschema").compile(
            {"type": "array", "items": RECORD_JSON_SCHEMA})), NOTE_FIRST),
        "jsonschema": (jsonschema_all, "every error (iter_errors)"),
        "typeguard": (lambda: (lambda f: expect_failure(lambda: f(data)))(typeguard_all(list[Record])), NOTE_FIRST),
    }


def w_json():
    doc = json_document()
    text = doc.decode()

    def kestrum(method, data):
        def setup():
            fn = getattr(kestrum_validator(list[RECORD_LITERAL]), method)
            return lambda: must_pass(fn(data))
        return setup

    def msgspec_typed():
        import msgspec

        dec = msgspec.json.Decoder(list[msgspec_struct_types()], strict=True)
        return lambda: dec.decode(doc)

    def msgspec_typed_dict():
        import msgspec

        dec = msgspec.json.Decoder(list[Record], strict=True)
        return lambda: dec.decode(doc)

    return {
        "kestrum validate_json": (kestrum("validate_json", doc), "bytes in"),
        "kestrum load": (kestrum("load", doc), "bytes in; builds the objects"),
        "kestrum is_valid_json": (kestrum("is_valid_json", doc), "bytes in"),
        "kestrum validate_json str": (kestrum("validate_json", text), "str in"),
        "msgspec Struct": (msgspec_typed, "json.Decoder(list[Struct], strict=True); " + NOTE_BUILDS),
        "msgspec TypedDict": (msgspec_typed_dict, "json.Decoder(list[TypedDict], strict=True); " + NOTE_BUILDS),
        "pydantic": (lambda: (lambda a: lambda: a.validate_json(doc, strict=True))(strict_pydantic(list[Record])),
                     "validate_json(strict=True); " + NOTE_BUILDS),
        "orjson loads": (lambda: (lambda o: lambda: o.loads(doc))(__import__("orjson")), "parses only, no check"),
        "json.loads": (lambda: lambda: json.loads(doc), "standard library; parses only, no check"),
        "floor": (lambda: (lambda f: lambda: f.json_records(doc))(floor_module()),
                  "simdjson DOM parse + type tests in C++"),
    }


def w_compile():
    counter = iter(range(10**9))

    def fresh(make):
        """A setup whose call builds from a schema no earlier call has seen."""
        def setup():
            return lambda: make(next(counter))
        return setup

    def td(name, fields):
        return TypedDict(name, fields)

    def k(tag):
        return kestrum_validator(wide_python(tag, lambda n: {"x": int}))

    def p(tag):
        return strict_pydantic(td(f"W{tag}", wide_python(tag, lambda n: td(n, {"x": int}))))

    def m(tag):
        import msgspec

        return msgspec.json.Decoder(td(f"W{tag}", wide_python(tag, lambda n: td(n, {"x": int}))))

    def f(tag):
        return __import__("fastjsonschema").compile(wide_json_schema(tag))

    def j(tag):
        return jsonschema_validator(wide_json_schema(tag))

    return {
        "kestrum Validator": (fresh(k), ""),
        "pydantic": (fresh(p), "TypeAdapter of a typed dict (includes making the class)"),
        "msgspec": (fresh(m), "json.Decoder of a typed dict (includes making the class)"),
        "fastjsonschema": (fresh(f), "compile (generates Python code)"),
        "jsonschema": (fresh(j), "check_schema + validator"),
    }


# name, title, maker, our rows (the ratios are taken against these), JSON (peak memory)
WORKLOADS = [
    ("list_int", "list[int], 1,000,000 ints", w_list_int, ["kestrum is_valid", "kestrum validate"], False),
    ("records_literal", "10,000 records of 7 fields, dict-literal schema (the peers take the typed dict: next table)", w_records(RECORD_LITERAL),
     ["kestrum is_valid", "kestrum validate"], False),
    ("records_typed", "10,000 records of 7 fields, typed-dict schema", w_records(Record),
     ["kestrum is_valid", "kestrum validate"], False),
    ("literals", "union of 100 str literals, 100,000 strs", w_literals,
     ["kestrum is_valid", "kestrum validate"], False),
    ("json", "the records as a 5 MB JSON document", w_json,
     ["kestrum validate_json", "kestrum load", "kestrum is_valid_json", "kestrum validate_json str"], True),
    ("failing", "10,000 records, each wrong once, all errors collected", w_failing,
     ["kestrum validate"], False),
    ("compile", "compiling a 100-field schema", w_compile, ["kestrum Validator"], False),
]
BY_NAME = {w[0]: w for w in WORKLOADS}


# ---------------------------------------------------------------------------------------
# One cell, in its own process


def _status(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    return 0


def peak_of(call):
    """Bytes of resident memory one call adds at its peak, above what the process holds."""
    gc.collect()
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")  # resets the high-water mark
    except OSError:
        return None
    before = _status("VmRSS")
    result = call()
    peak = _status("VmHWM")
    del result
    return max(0, peak - before)


def run_cell(workload, contender):
    _, _, make, _, is_json = BY_NAME[workload]
    cells = make()
    setup, _ = cells[contender]
    try:
        call = setup()
    except ImportError as e:
        return {"error": f"not installed: {e.name}"}
    # The first call, in a process that has not yet reused freed memory, shows the peak.
    peak = None
    t = time.perf_counter()
    if is_json:
        peak = peak_of(call)
    else:
        call()
    warm = time.perf_counter() - t
    # A slow call is timed once more; a fast one gets a second warm-up (the first calls
    # after building the data run cold), then at least MIN_CALLS and on until BUDGET
    # seconds are spent, at most MAX_CALLS.
    want = 1 if warm > SLOW else MIN_CALLS
    if warm <= SLOW:
        call()
    times, spent = [], 0.0
    while len(times) < want or (want > 1 and spent < BUDGET and len(times) < MAX_CALLS):
        t = time.perf_counter()
        call()
        times.append(time.perf_counter() - t)
        spent += times[-1]
    out = {"time": statistics.median(times)}
    if is_json:
        out["peak"] = peak
    return out


# ---------------------------------------------------------------------------------------
# The driver


def build_floor(out_dir):
    compiler = shutil.which("g++") or shutil.which("c++")
    if compiler is None:
        sys.exit("the floor needs a C++ compiler")
    os.makedirs(out_dir, exist_ok=True)
    out = os.path.join(out_dir, "_kestrum_floor" + sysconfig.get_config_var("EXT_SUFFIX"))
    if not os.path.exists(out) or os.path.getmtime(out) < os.path.getmtime(FLOOR_SOURCE):
        subprocess.run([compiler, "-std=c++23", "-O2", "-fPIC", "-shared", "-fvisibility=hidden",
                        "-I" + sysconfig.get_paths()["include"], FLOOR_SOURCE, "-lsimdjson", "-o", out],
                       check=True)
    return out


def fmt_ms(s):
    ms = s * 1000
    return f"{ms:.3f}" if ms < 1 else f"{ms:.2f}" if ms < 100 else f"{ms:.0f}"


def fmt_ratio(r):
    if r < 0.01:
        return f"{r:.1g}x"
    return f"{r:.2f}x" if r < 10 else f"{r:.1f}x" if r < 100 else f"{r:.0f}x"


def print_table(results, runs):
    print(f"\nPython {sys.version.split()[0]}; each cell in a fresh process, {runs} rounds; "
          f"median (min-max) of the per-process medians of {MIN_CALLS} to {MAX_CALLS} calls after a warm-up")
    for name, title, make, ours, is_json in WORKLOADS:
        if name not in results:
            continue
        cells = results[name]
        notes = {k: v[1] for k, v in make_notes(name).items()}
        print(f"\n{title}")
        print(f"  {'contender':<26} {'median ms':>10} {'min-max ms':>19}" + (f" {'peak MB':>8}" if is_json else "")
              + "  note")
        med = {}
        for contender, samples in cells.items():
            errs = [s["error"] for s in samples if "error" in s]
            if errs:
                print(f"  {contender:<26} {errs[0]}")
                continue
            times = [s["time"] for s in samples]
            med[contender] = statistics.median(times)
            spread = f"{fmt_ms(min(times))}-{fmt_ms(max(times))}"
            peak = ""
            if is_json:
                peaks = [s["peak"] for s in samples if s.get("peak") is not None]
                peak = f" {statistics.median(peaks) / 1e6:8.1f}" if peaks else f" {'-':>8}"
            print(f"  {contender:<26} {fmt_ms(med[contender]):>10} {spread:>19}{peak}  {notes.get(contender, '')}")
        # A workload's cells run seconds apart within a round: a ratio is taken within a round,
        # then the median over the rounds, so that drift of the machine cancels out.
        times = {c: [s.get("time") for s in samples] for c, samples in cells.items() if c in med}

        def ratio(a, b):
            pairs = [x / y for x, y in zip(times[a], times[b]) if x and y]
            return statistics.median(pairs)

        print("  ratios, the median over rounds of each round's own: peer time / ours (above 1: we are faster);"
              " floor: ours / floor time")
        for our in ours:
            if our not in med:
                continue
            parts = [f"{c.removeprefix('kestrum ') if c.startswith('kestrum') else c} {fmt_ratio(ratio(c, our))}"
                     for c in med if c not in ours and c != "floor"]
            floor = f" | {fmt_ratio(ratio(our, 'floor'))} the floor" if "floor" in med else ""
            print(f"    {our.removeprefix('kestrum '):<16} " + ", ".join(parts) + floor)


_NOTES = {}


def make_notes(name):
    if name not in _NOTES:
        _NOTES[name] = BY_NAME[name][2]()
    return _NOTES[name]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=5, help="rounds (fresh processes per cell), default 5")
    ap.add_argument("--only", nargs="*", choices=list(BY_NAME), help="workloads to run (default: all)")
    ap.add_argument("--floor-dir", default=os.path.join(ROOT, "build", "bench-floor"))
    ap.add_argument("--cell", nargs=2, metavar=("WORKLOAD", "CONTENDER"), help=argparse.SUPPRESS)
    args = ap.parse_args()

    if args.cell:
        print(json.dumps(run_cell(*args.cell)))
        return

    env = dict(os.environ, KESTRUM_BENCH_FLOOR=build_floor(args.floor_dir))
    chosen = [w for w in WORKLOADS if not args.only or w[0] in args.only]
    plan = [(w[0], c) for w in chosen for c in make_notes(w[0])]
    results = {w[0]: {c: [] for c in make_notes(w[0])} for w in chosen}
    _NOTES.clear()  # the data built for the notes is not needed again
    started = time.perf_counter()
    for r in range(args.runs):
        for workload, contender in plan:
            proc = subprocess.run([sys.executable, os.path.abspath(__file__), "--cell", workload, contender],
                                  env=env, capture_output=True, text=True)
            if proc.returncode != 0:
                tail = proc.stderr.strip().splitlines()[-1:] or [f"exit {proc.returncode}"]
                results[workload][contender].append({"error": "failed: " + tail[0]})
            else:
                results[workload][contender].append(json.loads(proc.stdout.strip().splitlines()[-1]))
        print(f"round {r + 1}/{args.runs} done ({time.perf_counter() - started:.0f} s)", file=sys.stderr)
    print_table(results, args.runs)


if __name__ == "__main__":
    main()
