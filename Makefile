# Two commands do everything:  make   (build every deliverable)
#                              make test (run every test)
# Both first install what a fresh Debian machine lacks (scripts/install-deps).

BUILD      ?= build
BUILD_SAN  ?= build-san
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

# Sub-makes (drivers/, kbuild, CMake's) without "Entering directory" lines.
MAKEFLAGS += --no-print-directory

.PHONY: all deps programs modules test test-host test-san fuzz-smoke \
	modules-check checkpatch vm-test vm-kasan bench clean

all: programs modules

deps:
	@bash scripts/install-deps

programs: deps
	cmake -S . -B $(BUILD) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

# Real kernel modules (.ko) with kbuild; KDIR=, ARCH= and CROSS_COMPILE= pass
# through for a board kernel.
modules: deps
	@if [ -f drivers/Makefile ]; then $(MAKE) -C drivers; fi

# Last, once every step has passed: the counts, and every skipped test with
# its reason.
test: all test-host test-san modules-check checkpatch fuzz-smoke vm-test
	@scripts/test-summary $(BUILD) $(BUILD_SAN)

test-host: programs
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) \
		--output-junit $(abspath $(BUILD))/ctest-junit.xml

# A second build of all tests with AddressSanitizer and UndefinedBehaviorSanitizer.
test-san: deps
	cmake -S . -B $(BUILD_SAN) -DMORLEK_SANITIZE=ON $(CMAKE_ARGS)
	cmake --build $(BUILD_SAN) -j $(JOBS)
	ctest --test-dir $(BUILD_SAN) --output-on-failure -j $(JOBS) \
		--output-junit $(abspath $(BUILD_SAN))/ctest-junit.xml

modules-check: deps
	@if [ -f drivers/Makefile ]; then $(MAKE) -C drivers check; fi

# The kernel's style checker over every module source (no error, no
# warning; --strict findings only as drivers/checkpatch-strict.allow lists).
checkpatch: deps
	@scripts/checkpatch

fuzz-smoke: deps
	@if [ -x scripts/fuzz-smoke ]; then scripts/fuzz-smoke $(BUILD)/fuzz; fi

vm-test: modules
	@if [ -x vm/run ]; then vm/run $(BUILD)/vm; fi

# Not part of test: the device-tree guest on the debug kernel built with
# KASAN (the kernel's first build takes minutes, the boot several more).
vm-kasan: modules
	@bash scripts/deps.d/debug-kernel.sh "$(CURDIR)" kasan
	@vm/run-arm64 --kasan $(BUILD)/vm-kasan

bench: programs
	@if [ -x bench/run ]; then bench/run $(BUILD); fi

clean:
	rm -rf $(BUILD) $(BUILD_SAN)
	@if [ -f drivers/Makefile ]; then $(MAKE) --no-print-directory -C drivers clean; fi
