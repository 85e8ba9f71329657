# Quarvex: `make` builds, `make test` runs every suite, `make demo` runs the demo,
# `make bench` runs the benchmarks. Each target installs missing Debian packages first:
# building and the demo what they need, the tests and benchmarks also theirs.
PYTHON ?= /usr/bin/python3
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
export PYTHONPATH := $(abspath $(BUILD))/python
export QUARVEX_BUILD := $(abspath $(BUILD))

.PHONY: all deps test-deps configure build test ctest pytest demo bench fuzz-calc clean

all: build

deps:
	@bash scripts/install-deps.sh

test-deps: deps
	@bash scripts/install-deps.sh --tests

configure: deps
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja \
	    -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DPython3_EXECUTABLE=$(PYTHON)

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: test-deps build ctest pytest

ctest: test-deps build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

pytest: test-deps build
	$(PYTHON) -m pytest -q tests

demo: build
	$(PYTHON) examples/demo.py

bench: test-deps build
	@for script in bench/*.py; do echo "== $$script"; $(PYTHON) $$script || exit 1; done

# A few minutes of random texts through the expression parser (FUZZ_SECONDS to change).
fuzz-calc: build
	$(PYTHON) tests/modelling/calc_fuzz.py --seconds $(or $(FUZZ_SECONDS),180)

clean:
	rm -rf $(BUILD)
