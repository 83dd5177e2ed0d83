# The two commands a new user needs: `make run` and `make test`.
PRESET ?= default
BUILD_DIR ?= build
ARGS ?=
JOBS ?= $(shell nproc)

.PHONY: all setup configure build run test format format-check bench asan tsan fuzz clean

all: build

setup:
	@scripts/setup

configure: setup
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then cmake --preset $(PRESET) >/dev/null; fi

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The product at full speed: the optimised `release` preset (build-release), started as
# `velmora main`; `make test` keeps the debug preset.
run: setup
	@if [ ! -f build-release/build.ninja ]; then cmake --preset release >/dev/null; fi
	@cmake --build build-release -j $(JOBS) --target velmora
	build-release/bin/velmora main $(ARGS)

test: build format-check
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 300

format:
	@git ls-files -z '*.cpp' '*.hpp' '*.h' '*.cc' | xargs -0 -r clang-format -i

format-check:
	@scripts/format-check

bench: setup
	@scripts/bench

asan: setup
	cmake --preset asan >/dev/null && cmake --build build-asan -j $(JOBS) && LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/sanitizers/lsan.supp UBSAN_OPTIONS=suppressions=$(CURDIR)/scripts/sanitizers/ubsan.supp:print_stacktrace=1 ctest --test-dir build-asan --output-on-failure -j $(JOBS)

tsan: setup
	cmake --preset tsan >/dev/null && cmake --build build-tsan -j $(JOBS) && TSAN_OPTIONS=suppressions=$(CURDIR)/scripts/sanitizers/tsan.supp ctest --test-dir build-tsan --output-on-failure -j $(JOBS)

fuzz: setup
	@scripts/fuzz --seconds-per-target 60

clean:
	rm -rf build build-*
