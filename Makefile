# `make test` and `make run` do the whole set-up on a fresh Debian 12 machine.
PRESET ?= $(if $(CI),ci,dev)
BUILD_DIR := build/$(PRESET)
JOBS ?= $(shell nproc)
# The libraries use precompiled headers; ccache caches such compiles only with this sloppiness.
export CCACHE_SLOPPINESS ?= pch_defines,time_macros
# Paths under the clone are hashed relative to it, so a clean clone in any folder reuses the cache.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= true

.PHONY: deps configure build test run bench headless sanitize format clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	@bash scripts/with-test-services.sh bash -c 'ctest --preset $(PRESET) -L realtime --repeat until-pass:3 && \
		ctest --preset $(PRESET) -j $(JOBS) -LE realtime'

run: build
	@$(BUILD_DIR)/app/halvet-app

bench: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS) --target halvet_bench
	@build/release/bench/halvet_bench

headless: deps
	@cmake --preset headless >/dev/null
	@cmake --build --preset headless -j $(JOBS)
	@ctest --preset headless -j $(JOBS)

# AddressSanitizer + UndefinedBehaviorSanitizer over every test below the widgets; any report fails the test.
sanitize: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@bash scripts/with-test-services.sh ctest --preset asan -j $(JOBS)

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	@rm -rf build
