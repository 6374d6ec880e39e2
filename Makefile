# lumak2 developer commands. `make test` is what CI runs.
SHELL := /bin/bash
VENV := .venv
PY := $(VENV)/bin/python
JOBS ?= $(shell nproc)
BUILD := build/release
ASAN := build/asan

.PHONY: setup build build-asan test test-cpp test-python test-python-asan check-layers bench demo format clean

setup:
	@bash scripts/setup.sh

$(BUILD)/build.ninja: setup
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DPython_EXECUTABLE=$(abspath $(PY)) -DLUMAK2_BUILD_BENCH=ON

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The C++ tests, the module and the testing module built with AddressSanitizer
# and UBSan.
build-asan: setup
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMAK2_SANITIZE=ON \
	  -DLUMAK2_BUILD_PYTHON=ON -DPython_EXECUTABLE=$(abspath $(PY))
	cmake --build $(ASAN) -j $(JOBS)

test-cpp: build-asan
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

test-python: build
	LUMAK2_PYTHONPATH=$(abspath $(BUILD)/python) $(PY) -m pytest -q tests/python

# Every include follows the layer table of scripts/check_layers.py.
check-layers:
	python3 scripts/check_layers.py

# The Python tests against the sanitized modules. The interpreter preloads the
# sanitizer and C++ runtimes; its own allocations at exit are not leaks of ours.
# Python objects go through malloc so that ASan watches them too. A report
# aborts the interpreter, which fails the run; pytest captures only Python's
# streams here, so the report reaches the output, followed by the Python stack
# of the test that caused it.
test-python-asan: build-asan
	LD_PRELOAD=$$(cat $(ASAN)/sanitizer-preload) PYTHONMALLOC=malloc \
	  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:abort_on_error=1 \
	  LUMAK2_PYTHONPATH=$(abspath $(ASAN)/python) \
	  $(PY) -m pytest -q --capture=sys tests/python

test: check-layers test-cpp test-python test-python-asan

# The main job: a backtest of the double moving-average example over a few
# months of the simulated exchange, ending with the report.
demo: build
	PYTHONPATH=$(abspath $(BUILD)/python) $(PY) examples/double_ma_backtest.py

bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done; true
	PYTHONPATH=$(abspath $(BUILD)/python) $(PY) bench/bench_wait_update.py
	PYTHONPATH=$(abspath $(BUILD)/python) $(PY) bench/bench_series.py
	PYTHONPATH=$(abspath $(BUILD)/python) $(PY) bench/bench_backtest.py

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
