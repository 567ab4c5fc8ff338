# Developer entry points. `make test` and `make demo` run on the host: they create the
# build root when needed (scripts/in-root) and do their work inside it. The targets
# whose names start with `in-root-` run inside the root.

JOBS ?= $(shell nproc)
DEV_BUILD ?= build/dev
VENV ?= build/venv
WHEEL_BUILD ?= build/wheel
# Passed into the root, where the environment starts empty.
DIRS := DEV_BUILD=$(DEV_BUILD) VENV=$(VENV) WHEEL_BUILD=$(WHEEL_BUILD) JOBS=$(JOBS)

.PHONY: test demo shell in-root-test in-root-core in-root-install in-root-pytest in-root-demo clean

test:
	scripts/in-root 'make --no-print-directory in-root-test $(DIRS)'

demo:
	scripts/in-root 'make --no-print-directory in-root-install $(DIRS) >/dev/null && $(VENV)/bin/python examples/demo.py'

shell:
	scripts/in-root 'bash'

in-root-test: in-root-core in-root-install in-root-pytest

# The core and its GoogleTest suite, built with the module so that both compile in one tree.
in-root-core:
	cmake -S . -B $(DEV_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUM_TESTS=ON >/dev/null
	cmake --build $(DEV_BUILD) -j $(JOBS)
	ctest --test-dir $(DEV_BUILD) --output-on-failure --no-tests=error -j $(JOBS)

# The package as a user installs it: `pip install .` through scikit-build-core.
in-root-install:
	test -x $(VENV)/bin/python || python3.14 -m venv --system-site-packages $(VENV)
	$(VENV)/bin/python -m pip install --no-build-isolation --no-deps --no-index -q \
		--config-settings=build-dir=$(WHEEL_BUILD) .

# pytest exits 5 when it collects nothing: that is a broken suite, not a pass.
in-root-pytest:
	$(VENV)/bin/python -m pytest -q -p no:cacheprovider tests; rc=$$?; \
	if [ $$rc -eq 5 ]; then echo "pytest collected no tests" >&2; exit 1; fi; exit $$rc

clean:
	rm -rf build
