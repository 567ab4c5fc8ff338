# Developer entry points. `make test` and `make demo` run on the host: they create the
# build root when needed (scripts/in-root) and do their work inside it. The targets
# whose names start with `in-root-` run inside the root.

JOBS ?= $(shell nproc)
DEV_BUILD ?= build/dev
VENV ?= build/venv
WHEEL_BUILD ?= build/wheel
# Passed into the root, where the environment starts empty.
DIRS := DEV_BUILD=$(DEV_BUILD) VENV=$(VENV) WHEEL_BUILD=$(WHEEL_BUILD) JOBS=$(JOBS)

# The benchmark's peers, Debian packages added to the root on first use.
BENCH_PEERS := python3-pydantic python3-msgspec python3-orjson python3-fastjsonschema python3-jsonschema python3-typeguard
BENCH_VENV ?= build/bench-venv
BENCH_WHEEL_BUILD ?= build/bench-wheel
# Options of bench/run.py, e.g. BENCH_ARGS="--runs 9 --only list_int json".
BENCH_ARGS ?=

.PHONY: test demo shell bench format in-root-test in-root-core in-root-ftcheck in-root-install in-root-pytest in-root-bench clean

test:
	scripts/in-root 'make --no-print-directory in-root-test $(DIRS)'

demo:
	scripts/in-root 'make --no-print-directory in-root-install $(DIRS) >/dev/null && $(VENV)/bin/python examples/demo.py'

shell:
	scripts/in-root 'bash'

bench:
	KESTRUM_EXTRA_PACKAGES="$(BENCH_PEERS)" scripts/in-root 'make --no-print-directory in-root-bench \
		BENCH_VENV=$(BENCH_VENV) BENCH_WHEEL_BUILD=$(BENCH_WHEEL_BUILD) BENCH_ARGS="$(BENCH_ARGS)" JOBS=$(JOBS)'

# The C++ sources by .clang-format, with the build root's clang-format (added to the
# root on first use); the generated Unicode tables keep the generator's layout.
format:
	KESTRUM_EXTRA_PACKAGES="clang-format" scripts/in-root 'find core unicode patterns json py tests/support bench/floor \
		\( -name "*.cpp" -o -name "*.hpp" \) ! -path unicode/src/tables.cpp -print0 | xargs -0 clang-format -i'

in-root-test: in-root-core in-root-ftcheck in-root-install in-root-pytest

# The libraries, their GoogleTest suites and the test-only extension, built with
# the module so that all compile in one tree.
in-root-core:
	cmake -S . -B $(DEV_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUM_TESTS=ON >/dev/null
	cmake --build $(DEV_BUILD) -j $(JOBS)
	ctest --test-dir $(DEV_BUILD) --output-on-failure --no-tests=error -j $(JOBS)

# No free-threaded interpreter is packaged here: the module's sources are at least
# compiled against the free-threaded configuration, where critical sections and
# atomics take their real form.
in-root-ftcheck:
	find py/src -name '*.cpp' -print0 | xargs -0 -P $(JOBS) -n 4 g++ -std=c++23 -fsyntax-only -DPy_GIL_DISABLED=1 \
		$$(python3.14-config --includes) -Ipy/src -Icore/include -Iunicode/include -Ipatterns/include -Ijson/include

# The package as a user installs it: `pip install .` through scikit-build-core, whose
# CMake build takes the job count from the environment.
in-root-install:
	test -x $(VENV)/bin/python || python3.14 -m venv --system-site-packages $(VENV)
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(VENV)/bin/python -m pip install --no-build-isolation --no-deps --no-index -q \
		--config-settings=build-dir=$(WHEEL_BUILD) .

# pytest exits 5 when it collects nothing: that is a broken suite, not a pass.
in-root-pytest:
	KESTRUM_TEST_BUILD=$(DEV_BUILD) $(VENV)/bin/python -m pytest -q -p no:cacheprovider tests; rc=$$?; \
	if [ $$rc -eq 5 ]; then echo "pytest collected no tests" >&2; exit 1; fi; exit $$rc

# The module as a user installs it, then every workload beside the peers and the floor.
in-root-bench:
	$(MAKE) --no-print-directory in-root-install \
		VENV=$(BENCH_VENV) WHEEL_BUILD=$(BENCH_WHEEL_BUILD) JOBS=$(JOBS) >/dev/null
	$(BENCH_VENV)/bin/python bench/run.py $(BENCH_ARGS)

clean:
	rm -rf build
