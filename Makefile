# make build   installs what is missing, builds everything into build/
# make test    the same, runs every test, then the unit tests again under ASan + UBSan (build-asan/)
# make run     builds and starts the server with simulated devices
# make bench   builds and runs the benchmarks
# make install-tree  builds, then lays out build/install/korvane/ (korvane_ui and driver/korvane/)
# make fuzz    builds the fuzz targets (clang-19, build-fuzz/) and runs each for FUZZ_SECONDS
.PHONY: deps page build test unit-asan fuzz-build fuzz-regress fuzz run bench format clean install-tree

JOBS ?= $(shell nproc)
# Cache keys relative to the clone, so a fresh clone elsewhere reuses this machine's compiler cache.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
# Room for the plain, sanitizer and fuzzing builds of several branches at once.
export CCACHE_MAXSIZE := 25G
BUILD_TYPE ?= RelWithDebInfo
FUZZ_SECONDS ?= 600
FUZZ_PARALLEL ?= 1
# The updater's release server, download site and public key (defaults that install nothing).
include ui/shell/update/build_settings.mk
UPDATER_SETTINGS := -DKORVANE_RELEASE_SERVER=$(KORVANE_RELEASE_SERVER) -DKORVANE_DOWNLOADS_SITE=$(KORVANE_DOWNLOADS_SITE) \
  -DKORVANE_UPDATE_PUBKEY=$(KORVANE_UPDATE_PUBKEY)

deps:
	scripts/install-deps

# The web page: `npm ci` only when the lock changed since the last install, then the build into ui/dist
# and the e2e build (the same page plus the 3-D views' test hook) into ui/dist-e2e for the browser tests.
page: deps
	cd ui && { cmp -s package-lock.json node_modules/.lock-stamp || \
	  { npm ci --no-audit --no-fund && cp package-lock.json node_modules/.lock-stamp; }; }
	cd ui && VITE_KORVANE_RELEASE_SERVER=$(KORVANE_RELEASE_SERVER) \
	  VITE_KORVANE_DOWNLOADS_PAGE=$(KORVANE_DOWNLOADS_SITE)/firmware npm run build && npm run build:e2e

build: deps page
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(UPDATER_SETTINGS)
	cmake --build build -j $(JOBS)

test: build unit-asan fuzz-regress
	ctest --test-dir build --output-on-failure -j $(JOBS)

unit-asan: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=ON -DKORVANE_UNIT_TESTS_ONLY=ON $(UPDATER_SETTINGS)
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-asan -L unit --output-on-failure -j $(JOBS)

# The fuzz targets: only the decoders of outside input, under ASan + UBSan. `make test` runs each once
# over its seeds and saved crash inputs; `make fuzz` searches for new ones.
fuzz-build: deps
	cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-19
	cmake --build build-fuzz -j $(JOBS)

fuzz-regress: fuzz-build
	scripts/fuzz regress

fuzz: fuzz-build
	scripts/fuzz run $(FUZZ_SECONDS) $(FUZZ_PARALLEL)

run: build
	build/server/app/motion-tracker --simulate $(if $(wildcard ui/dist/index.html),--static-dir ui/dist,)

install-tree: build
	rm -rf build/install/korvane
	cmake --install build --prefix build/install/korvane

bench: build
	@for b in build/bench/bench_*; do [ -x "$$b" ] && "$$b"; done
	bench/server_memory.sh
	bench/desktop_soak.py
	cd ui && npm run bench
	cd ui && npx vite-node bench/screens_soak.ts

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build build-asan build-fuzz
