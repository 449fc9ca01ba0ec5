# Two commands do everything:  make   (build every deliverable)
#                              make test (run every test)
# Both first install what a fresh Debian machine lacks (scripts/install-deps).

BUILD      ?= build
BUILD_SAN  ?= build-san
BUILD_ARM64 ?= build-arm64
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

# Sub-makes (drivers/, kbuild, CMake's) without "Entering directory" lines.
MAKEFLAGS += --no-print-directory

.PHONY: all deps programs programs-arm64 modules test test-host test-san \
	test-arm64 fuzz-smoke modules-check vm-test bench clean

all: programs programs-arm64 modules

deps:
	@bash scripts/install-deps

programs: deps
	cmake -S . -B $(BUILD) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

# The board's programs for arm64 (cross-built, statically linked) and their
# tests, in their own build directory; the programs are in $(BUILD_ARM64)/bin/.
programs-arm64: deps
	cmake -S . -B $(BUILD_ARM64) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake \
		$(CMAKE_ARGS)
	cmake --build $(BUILD_ARM64) -j $(JOBS)

# Real kernel modules (.ko) with kbuild; KDIR=, ARCH= and CROSS_COMPILE= pass
# through for a board kernel.
modules: deps
	@if [ -f drivers/Makefile ]; then $(MAKE) -C drivers; fi

# Last, once every step has passed: the counts, and every skipped test with
# its reason.
test: all test-host test-san test-arm64 modules-check fuzz-smoke vm-test
	@scripts/test-summary $(BUILD) $(BUILD_SAN) $(BUILD_ARM64)

test-host: programs
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) \
		--output-junit $(abspath $(BUILD))/ctest-junit.xml

# A second build of all tests with AddressSanitizer and UndefinedBehaviorSanitizer.
test-san: deps
	cmake -S . -B $(BUILD_SAN) -DMORLEK_SANITIZE=ON $(CMAKE_ARGS)
	cmake --build $(BUILD_SAN) -j $(JOBS)
	ctest --test-dir $(BUILD_SAN) --output-on-failure -j $(JOBS) \
		--output-junit $(abspath $(BUILD_SAN))/ctest-junit.xml

# The arm64 programs' suites (termdesc's and the tools'), and the check that
# the programs need no C library of the board, under qemu's user-mode
# emulator.
test-arm64: programs-arm64
	ctest --test-dir $(BUILD_ARM64) --output-on-failure -j $(JOBS) \
		--output-junit $(abspath $(BUILD_ARM64))/ctest-junit.xml

modules-check: deps
	@if [ -f drivers/Makefile ]; then $(MAKE) -C drivers check; fi

fuzz-smoke: deps
	@if [ -x scripts/fuzz-smoke ]; then scripts/fuzz-smoke $(BUILD)/fuzz; fi

vm-test: modules programs programs-arm64
	@if [ -x vm/run ]; then vm/run $(BUILD)/vm; fi

bench: programs
	@if [ -x bench/run ]; then bench/run $(BUILD); fi

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_ARM64)
	@if [ -f drivers/Makefile ]; then $(MAKE) --no-print-directory -C drivers clean; fi
