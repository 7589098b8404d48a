# Front door: `make run` and `make test` set up, build and go. Each tree is
# configured from its preset in CMakePresets.json (dev, release, asan, tsan,
# fuzz, windows, bench); BUILD and CMAKE_FLAGS override its folder and options.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: all setup setup-test configure build run test clean

all: build

# What running the game needs, and what the tests and the rest need besides.
setup:
	@bash tools/setup
setup-test:
	@bash tools/setup test

# The whole tree, tests included; a tree that `make run` configured without
# the tests gets them now.
configure: setup-test
	@grep -qs '^DUPLORA_TESTS:BOOL=ON' $(BUILD)/CMakeCache.txt \
	  || cmake --preset dev -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The game with a local score service (tools/run-with-service): a new tree is
# configured without the tests, whose packages `make run` does not install; an
# existing tree is used as it is.
run: setup
	@test -f $(BUILD)/build.ninja || cmake --preset dev -B $(BUILD) -DDUPLORA_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target duplora duplora-scores
	bash tools/run-with-service $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)

# The whole suite RUNS times on a loaded machine (tools/soak): every test that
# failed in any run, with its output. Too long for CI.
RUNS ?= 5
HOGS ?= 2
.PHONY: soak
soak: build
	bash tools/soak --runs $(RUNS) --hogs $(HOGS) --build $(BUILD)

# --- Debian packages: a Release build of its own, then CPack (duplora_*.deb and
# duplora-scores_*.deb in PKG_BUILD).
PKG_BUILD ?= build-pkg

.PHONY: package
package: setup-test
	cmake --preset release -B $(PKG_BUILD) $(CMAKE_FLAGS)
	cmake --build $(PKG_BUILD) -j $(JOBS) --target duplora duplora_man_page duplora-scores duplora_scores_man_page
	cd $(PKG_BUILD) && cpack

# --- Hardening (README "Hardening"): the tests under ASan + UBSan, the libFuzzer
# targets (clang), and a whole game under valgrind's memcheck.
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: test-sanitize test-tsan fuzz test-valgrind
test-sanitize: setup-test
	cmake --preset asan -B $(ASAN_BUILD) $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The score service's tests (label "service") under ThreadSanitizer: only its
# targets are built, so that it stays a few minutes of CI.
TSAN_BUILD ?= build-tsan
test-tsan: setup-test
	cmake --preset tsan -B $(TSAN_BUILD) $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target duplora-scores server_tests score_store_tests
	ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) -L service

fuzz: setup-test
	cmake --preset fuzz -B $(FUZZ_BUILD) $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	bash fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

test-valgrind: build
	bash tests/hostile/valgrind_game.sh $(BUILD)/tests/hostile/valgrind_game

# --- Benchmarks (README "Performance"): a Release tree of its own, then one table
# of start-up, memory, card-turn and idle figures against their yardsticks.
BENCH_BUILD ?= build-bench
BENCH_JOBS ?= 1

.PHONY: bench
bench: setup-test
	cmake --preset bench -B $(BENCH_BUILD) $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(BENCH_JOBS) --target duplora duplora-scores bench_programs
	bench/run-bench --build $(BENCH_BUILD)

# --- Windows (README "Windows"): the game cross-built with MinGW-w64 into
# WINDOWS_BUILD/duplora.exe, a static x86-64 Win32 program.
WINDOWS_BUILD ?= build-windows

.PHONY: setup-windows windows package-windows
setup-windows:
	@bash tools/setup windows
windows: setup-windows
	@test -f $(WINDOWS_BUILD)/build.ninja || cmake --preset windows -B $(WINDOWS_BUILD) $(CMAKE_FLAGS)
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

# The release files beside it (packaging/windows/package-windows): the NSIS
# installer, the portable zip and SHA256SUMS, the same bytes from the same source.
package-windows: windows
	packaging/windows/package-windows $(WINDOWS_BUILD)
