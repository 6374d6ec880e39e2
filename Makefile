# lumak2 developer commands. `make test` is what CI runs.
SHELL := /bin/bash
VENV := .venv
PY := $(VENV)/bin/python
JOBS ?= $(shell nproc)
# pytest-xdist workers of the Python suites.
TEST_WORKERS ?= $(JOBS)
BUILD := build/release
ASAN := build/asan

# The release tree's configuration. The wheel build of `make test-install`
# reuses the tree with the same settings, so it compiles nothing again.
RELEASE_BUILD_TYPE := RelWithDebInfo
RELEASE_DEFINES := LUMAK2_BUILD_TESTS=ON LUMAK2_BUILD_BENCH=ON LUMAK2_WERROR=ON
# What the Python suite runs: the package and its type stub, the testing
# module, the servers.
PYTHON_TARGETS := lumak2 lumak2_stub lumak2_testing lumak2-md-server lumak2-trade-server \
  lumak2_package_links
WHEEL_DIR := $(BUILD)/wheel

# The Python suite in parallel, then the tests marked `serial` alone (pytest
# ends with 5 when no test is so marked).
PYTEST := $(PY) -m pytest -q -p no:cacheprovider
define run_python_suite
	$(1) $(PYTEST) -n $(TEST_WORKERS) -m "not serial" $(2) tests/python
	$(1) $(PYTEST) -m serial $(2) tests/python || [ $$? -eq 5 ]
endef

.PHONY: setup build build-python build-asan test test-cpp test-python test-python-asan \
        test-install check-layers lint format-check stub stub-check bench demo format clean

setup:
	@bash scripts/setup.sh

# Both trees keep line tables and function names only (-g1): what stack traces
# and profiles need, at a third less compile time and disk than full -g.
LINE_TABLES := -g1

$(BUILD)/build.ninja: setup
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(RELEASE_BUILD_TYPE) \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 $(LINE_TABLES) -DNDEBUG" \
	  $(RELEASE_DEFINES:%=-D%) -DPython_EXECUTABLE=$(abspath $(PY))

# Everything of the release tree: the package, the C++ tests, the benchmarks.
build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Only what the Python suite and the demo use.
build-python: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target $(PYTHON_TARGETS)

# The C++ tests, the module and the testing module built with AddressSanitizer
# and UBSan.
build-asan: setup
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=$(LINE_TABLES) \
	  -DLUMAK2_SANITIZE=ON -DLUMAK2_BUILD_PYTHON=ON -DPython_EXECUTABLE=$(abspath $(PY))
	cmake --build $(ASAN) -j $(JOBS)

test-cpp: build-asan
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# The quick loop after a change: rebuilds the release module and runs the
# Python suite in parallel.
test-python: build-python
	$(call run_python_suite,LUMAK2_PYTHONPATH=$(abspath $(BUILD)/python),)

# The module's type stub: the build writes it from the module it built
# (cmake/PythonStub.cmake); the wheel ships the copy in python/lumak2, which
# must be the same. `make stub` refreshes the copy after a change of the
# module's classes, methods, signatures or docstrings.
STUB := lumak2/lumak2.pyi
stub: build-python
	cp $(BUILD)/python/$(STUB) python/$(STUB)

stub-check: build-python
	@diff -u python/$(STUB) $(BUILD)/python/$(STUB) || { echo "stub-check: python/$(STUB)" \
	  "is not the stub of the module just built: run 'make stub' and commit it" >&2; exit 1; }

# Every include follows the layer table of scripts/check_layers.py.
check-layers:
	python3 scripts/check_layers.py

# The Python tests against the sanitized modules. The interpreter preloads the
# sanitizer and C++ runtimes; its own allocations at exit are not leaks of ours.
# Python objects go through malloc so that ASan watches them too. A report
# aborts the interpreter, which fails the run; pytest captures only Python's
# streams here, so the report reaches the output, followed by the Python stack
# of the test that caused it.
ASAN_PYTHON_ENV := LD_PRELOAD=$$(cat $(ASAN)/sanitizer-preload) PYTHONMALLOC=malloc \
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:abort_on_error=1 \
  LUMAK2_PYTHONPATH=$(abspath $(ASAN)/python)
test-python-asan: build-asan
	$(call run_python_suite,$(ASAN_PYTHON_ENV),--capture=sys)

# `pip install` as a user does it: a wheel built from the release tree (the
# binaries it installs are removed first, so the wheel build must make each of
# them itself; the installed copies are stripped of the tree's debug
# information), installed into a throw-away venv holding the oldest supported
# pandas 2.x and used from there; the DataFrame and series tests run there on
# that pandas (the Python suite runs them on the project's pandas 3).
test-install: build-python
	rm -rf $(WHEEL_DIR) $(BUILD)/python/lumak2/bin $(BUILD)/python/lumak2/lumak2.*.so
	$(PY) -m pip wheel . -q --no-build-isolation --no-deps -w $(WHEEL_DIR) \
	  -C build-dir=$(BUILD) -C cmake.build-type=$(RELEASE_BUILD_TYPE) -C install.strip=true \
	  $(RELEASE_DEFINES:%=-C cmake.define.%)
	LUMAK2_PYTHONPATH=$(abspath $(BUILD)/python) $(PY) scripts/check_install.py \
	  $(WHEEL_DIR)/lumak2-*.whl

test: check-layers lint format-check test-cpp test-python stub-check test-python-asan test-install

# The main job: a backtest of the double moving-average example over a few
# months of the simulated exchange, ending with the report.
demo: build-python
	PYTHONPATH=$(abspath $(BUILD)/python) $(PY) examples/double_ma_backtest.py

bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done; true
	PYTHONPATH=$(abspath $(BUILD)/python) $(PY) bench/bench_wait_update.py
	PYTHONPATH=$(abspath $(BUILD)/python) $(PY) bench/bench_series.py
	PYTHONPATH=$(abspath $(BUILD)/python) $(PY) bench/bench_backtest.py

# The Python code by the rules of [tool.ruff] in pyproject.toml. The layout is
# left to the authors: `ruff format` would rewrite a quarter of the lines.
PY_SOURCES := python tests bench scripts examples
lint: setup
	$(VENV)/bin/ruff check $(PY_SOURCES)

# The C++ sources as .clang-format lays them out: `make format` rewrites
# them, `make format-check` names every line that differs and fails.
CPP_SOURCES = $$(git ls-files '*.cpp' '*.h')
format: setup
	clang-format -i $(CPP_SOURCES)

format-check: setup
	clang-format --dry-run -Werror $(CPP_SOURCES)

clean:
	rm -rf build
