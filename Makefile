# Two commands do everything:  make   (build every deliverable)
#                              make test (run every test)
# Both first install what a fresh Debian machine lacks (scripts/install-deps).

BUILD      ?= build
BUILD_SAN  ?= build-san
BUILD_ARM64 ?= build-arm64
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
# make install: where to (GNU install directories under PREFIX, in DESTDIR).
PREFIX     ?= /usr/local
DESTDIR    ?=

# Sub-makes (drivers/, kbuild, CMake's) without "Entering directory" lines.
MAKEFLAGS += --no-print-directory

.PHONY: all deps programs programs-arm64 modules packages install install-strip test test-host \
	test-san test-arm64 fuzz-smoke modules-check checkpatch package-check vm-test vm-kasan bench \
	clean

all: programs programs-arm64 modules packages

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

# The Debian packages, with CPack: $(BUILD)/packages/ holds the amd64
# programs package and the two DKMS source packages, $(BUILD_ARM64)/packages/
# the board's arm64 programs package.
packages: programs programs-arm64
	@for b in $(BUILD) $(BUILD_ARM64); do \
		rm -f $$b/packages/*.deb; \
		if ! (cd $$b && cpack -G DEB --config CPackConfig.cmake >cpack.log 2>&1); then \
			cat $$b/cpack.log; exit 1; \
		fi; \
		for d in $$b/packages/*.deb; do echo "  DEB     $$d"; done; \
	done

# The programs, their manual pages and the drivers' documentation into
# $(DESTDIR)$(PREFIX); BUILD=$(BUILD_ARM64) installs the board's programs
# (into an image for the board: make install BUILD=$(BUILD_ARM64)
# DESTDIR=/path/to/image PREFIX=/usr). The modules: make -C drivers install.
# install-strip: the same with the programs stripped of their symbols.
install install-strip: $(if $(filter $(BUILD_ARM64),$(BUILD)),programs-arm64,programs)
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX) \
		$(if $(filter install-strip,$@),--strip)

# Last, once every step has passed: the counts, and every skipped test with
# its reason.
test: all test-host test-san test-arm64 modules-check checkpatch package-check fuzz-smoke vm-test
	@scripts/test-summary $(BUILD) $(BUILD_SAN) $(BUILD_ARM64)

test-host: programs
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) \
		--output-junit $(abspath $(BUILD))/ctest-junit.xml

# A second build of all tests with AddressSanitizer and UndefinedBehaviorSanitizer.
# The sanitizer build is unoptimised: AddressSanitizer and UBSan check the
# same at -O0 (but for UBSan's object-size check, which needs the
# optimiser), and it compiles about seven times faster than at -O2.
test-san: deps
	cmake -S . -B $(BUILD_SAN) -DMORLEK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_ARGS)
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

# The kernel's style checker over every module source (no error, no
# warning; --strict findings only as drivers/checkpatch-strict.allow lists).
checkpatch: deps
	@scripts/checkpatch

# The packages' contents, lintian, their arm64 programs under emulation and
# DKMS builds of the module packages (scripts/check-packages); make install
# and make -C drivers install into temporary roots (scripts/check-install).
package-check: packages modules
	@scripts/check-packages $(BUILD) $(BUILD_ARM64)
	@scripts/check-install $(BUILD) $(BUILD_ARM64)

fuzz-smoke: deps
	@if [ -x scripts/fuzz-smoke ]; then scripts/fuzz-smoke $(BUILD)/fuzz; fi

vm-test: modules programs programs-arm64
	@if [ -x vm/run ]; then vm/run $(BUILD)/vm; fi

# Not part of test: the device-tree guest on the debug kernel built with
# KASAN (the kernel's first build takes minutes, the boot several more).
vm-kasan: modules
	@bash scripts/deps.d/debug-kernel.sh "$(CURDIR)" kasan
	@vm/run-arm64 --kasan $(BUILD)/vm-kasan

bench: programs
	@if [ -x bench/run ]; then bench/run $(BUILD); fi

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_ARM64)
	@if [ -f drivers/Makefile ]; then $(MAKE) --no-print-directory -C drivers clean; fi
