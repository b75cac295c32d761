# Ovrin 运维控制台 — build, run and test entry points.
#   make run     build (demo profile) and open the console against the demo back end
#   make test    install what is missing, build everything, run every suite
#   make build   build the pages and the executables into build/
#   make package build/ovrin-console_<version>_amd64.deb and build/ovrin-serve_<version>_amd64.deb
#   make bench   run the benchmarks (never part of make test)
#   make fuzz    run each fuzz target for FUZZ_SECONDS (default 300)
#   make soak    ovrin-serve and ovrin-demo under browsers and attacks for SOAK_SECONDS (default 600)
#   make windows          cross-build the Windows programs into build-win/ (mingw-w64)
#   make package-windows  the Windows installer, build-win/Ovrin-Console-Setup-<version>.exe
#   make release  both of them, the Windows programs, SHA256SUMS and the bill of materials in release/
PROFILE ?= demo
BUILD_DIR ?= build
WIN_BUILD_DIR ?= build-win
JOBS ?= $(shell nproc)
export OVRIN_PROFILE := $(PROFILE)
export NEXT_TELEMETRY_DISABLED := 1
# Reproducible builds: every time stamp a build writes (package members, the installer's files,
# the signing time) is the last commit's time, not the time of the build.
SOURCE_DATE_EPOCH ?= $(shell git log -1 --format=%ct 2>/dev/null)
ifneq ($(SOURCE_DATE_EPOCH),)
export SOURCE_DATE_EPOCH
endif

.PHONY: deps web build run test package bench fuzz soak clean windows package-windows release

deps:
	@bash scripts/deps.sh

web: deps
	@BUILD_DIR=$(BUILD_DIR) bash scripts/build-web.sh

build: web
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DOVRIN_PROFILE=$(PROFILE) $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The Windows build runs the Linux build's catalogue generator over the same export.
windows: build
	@bash scripts/windows-deps.sh $(WIN_BUILD_DIR)/_deps
	@cmake -S . -B $(WIN_BUILD_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
	  -DOVRIN_PROFILE=$(PROFILE) -DOVRIN_HOST_BUILD=$(abspath $(BUILD_DIR)) $(WIN_CMAKE_ARGS) >/dev/null
	@cmake --build $(WIN_BUILD_DIR) -j $(JOBS)

package-windows: windows
	@cmake --build $(WIN_BUILD_DIR) --target installer

# Builds by itself, quietly: one line per stage, the full output in $(BUILD_DIR)/logs/.
# exec: the recipe's /bin/sh would otherwise die of the terminal's Ctrl-C itself, and make would
# report "Interrupt" however quietly the script ended.
run:
	@BUILD_DIR=$(BUILD_DIR) exec bash scripts/run.sh

test:
	@bash scripts/test.sh

package: build
	@cd $(BUILD_DIR) && cpack -G DEB -B "$$(pwd)" >/dev/null && ls -1 "$$(pwd)"/*.deb

release: package package-windows
	@BUILD_DIR=$(BUILD_DIR) WIN_BUILD_DIR=$(WIN_BUILD_DIR) bash scripts/release.sh release

bench: build
	@bash bench/run.sh

fuzz: build
	@bash scripts/fuzz.sh $(FUZZ_SECONDS)

# Never part of make test: it runs for ten minutes by default.
soak: build
	@node shell/tests/hostile/soak.mjs --seconds $${SOAK_SECONDS:-600}

clean:
	rm -rf $(BUILD_DIR) $(WIN_BUILD_DIR) build-asan build-fuzz web/out web/.next release
