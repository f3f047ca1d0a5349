# The front door: `make run` starts Norvane, `make test` builds and runs every test.
# SANITIZE=address or SANITIZE=thread picks a sanitizer build for `make test`.
# `make arm64` cross-builds for arm64 (Raspberry Pi OS 64-bit); `make test-arm64` runs every test
# of that build under qemu-user.
SANITIZE ?=
ifeq ($(SANITIZE),address)
PRESET := asan
else ifeq ($(SANITIZE),thread)
PRESET := tsan
else ifeq ($(SANITIZE),)
PRESET := dev
else
$(error SANITIZE must be empty, address or thread)
endif
# Build jobs: the CI machine and the developers' share of it have 2 cores.
JOBS ?= 2
# The maintainer the Debian packages name, "Name <address>" (else DEBFULLNAME and DEBEMAIL at a
# build folder's first configure): whoever hands the packages out answers for them.
ifneq ($(NORVANE_PACKAGE_CONTACT),)
CONTACT := "-DNORVANE_PACKAGE_CONTACT=$(NORVANE_PACKAGE_CONTACT)"
endif

.PHONY: all deps configure build test test-bluetooth bluetooth-scenarios run bench soak clean \
	format-check release package package-all arm64 test-arm64 windows test-windows

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake --preset $(PRESET) $(CONTACT) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

# The normal build also runs the scenarios over a real Bluetooth stack in a virtual machine;
# the sanitizer builds leave them to it.
test: build
	@ctest --preset $(PRESET)
ifeq ($(PRESET),dev)
	@$(MAKE) --no-print-directory bluetooth-scenarios
endif

# The Bluetooth scenarios alone (normal build).
test-bluetooth: deps
	@cmake --preset dev >/dev/null
	@cmake --build --preset dev -j $(JOBS) --target norvane norvane-sim btvm_editor_load
	@$(MAKE) --no-print-directory bluetooth-scenarios

# Then Norvane as a service, the user's and the system's: the build installed into a folder (as
# the packages lay it out), copied over a machine that boots systemd.
bluetooth-scenarios:
	@tests/btvm/run_vm.sh tests/btvm/scenarios.sh 900 build/dev
	@rm -rf build/dev/btvm-installed
	@DESTDIR=$(CURDIR)/build/dev/btvm-installed cmake --install build/dev --prefix /usr >/dev/null
	@tests/btvm/run_vm.sh --systemd tests/btvm/service.sh 300 build/dev/btvm-installed

arm64:
	@scripts/install-deps.sh --arm64
	@cmake --preset arm64 $(CONTACT) >/dev/null
	@cmake --build --preset arm64 -j $(JOBS)

test-arm64: arm64
	@ctest --preset arm64

run: deps
	@cmake --preset dev >/dev/null
	@cmake --build --preset dev -j $(JOBS) --target norvane norvane-sim
	@scripts/run.sh

bench: deps
	@scripts/install-deps.sh --bench
	@cmake --preset dev >/dev/null
	@cmake --build --preset dev -j $(JOBS)
	@cmake --preset headless >/dev/null
	@cmake --build --preset headless -j $(JOBS) --target norvane
	@bench/run_all.sh build/dev build/headless

soak: deps
	@cmake --preset dev >/dev/null
	@cmake --build --preset dev -j $(JOBS) --target norvane_soak
	@build/dev/tests/soak/norvane_soak --seconds $${SOAK_SECONDS:-300}

# The plain Release build a packager runs first, without the presets' -Werror.
release: deps
	@cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build/release -j $(JOBS)

# The Debian packages of this machine, in this folder: norvane_<version>_amd64.deb (with the
# window) and norvane-headless_<version>_amd64.deb (the program without Qt, for a computer
# without a desktop). `make package-all` adds norvane_<version>_arm64.deb, cross-built (it
# installs the arm64 toolchain). Install one with `apt install ./<file>`.
package: build
	@cmake --preset headless $(CONTACT) >/dev/null
	@cmake --build --preset headless -j $(JOBS)
	@rm -rf build/package
	@$(call pack,build/$(PRESET) build/headless)

package-all: package arm64
	@$(call pack,build/arm64)

pack = for tree in $(1); do \
	  cpack --config $$tree/CPackConfig.cmake -B build/package >/dev/null || exit 1; \
	done; \
	cp build/package/norvane*.deb . && ls norvane*.deb

# The Windows program, cross-built with mingw-w64, with its installer (NorvaneSetup-<version>.exe),
# its MSI package (norvane-<version>-x64.msi) and a portable zip in build/windows; its tests run
# under Wine, in a prefix and with one wineserver of the build tree's own.
windows: deps
	@scripts/install-deps.sh --windows
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows -j $(JOBS)

test-windows: windows
	@build/windows/wine-run.sh --session ctest --preset windows

format-check: deps
	@clang-format --dry-run -Werror $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
