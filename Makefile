# The front door: `make run` starts Norvane, `make test` builds and runs every test.
# SANITIZE=address or SANITIZE=thread picks a sanitizer build for `make test`.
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

.PHONY: all deps configure build test run bench soak clean format-check release windows \
	test-windows

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	@ctest --preset $(PRESET)

run: deps
	@cmake --preset dev >/dev/null
	@cmake --build --preset dev -j $(JOBS) --target norvane norvane-sim
	@scripts/run.sh

bench: deps
	@scripts/install-deps.sh --bench
	@cmake --preset dev >/dev/null
	@cmake --build --preset dev -j $(JOBS)
	@bench/run_all.sh build/dev

soak: deps
	@cmake --preset dev >/dev/null
	@cmake --build --preset dev -j $(JOBS) --target norvane_soak
	@build/dev/tests/soak/norvane_soak --seconds $${SOAK_SECONDS:-300}

# The plain Release build a packager runs first, without the presets' -Werror.
release: deps
	@cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build/release -j $(JOBS)

# The Windows program, cross-built with mingw-w64; its tests run under Wine, in a prefix and
# with one wineserver of the build tree's own.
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
