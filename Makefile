# The two set-up commands: `make run` and `make test`. Each installs what is
# missing, builds and runs; `make test` checks the direction of the includes
# first.
JOBS ?= $(shell nproc)
CMAKE_FLAGS = -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON

.PHONY: run test tsan bench bench-build fuzz deps release asan clean

deps:
	@scripts/install-deps

release: deps
	cmake -S . -B build/release $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DTAMREL_TESTS=OFF
	cmake --build build/release -j $(JOBS)

run: release
	scripts/run-tamrel build/release

asan: deps
	cmake -S . -B build/asan $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DTAMREL_SANITIZE=ON
	cmake --build build/asan -j $(JOBS)

test: asan
	scripts/check-layers
	ctest --test-dir build/asan -j $(JOBS) --output-on-failure --timeout 300

tsan: deps
	cmake -S . -B build/tsan $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMREL_TSAN=ON
	cmake --build build/tsan -j $(JOBS)
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan_suppressions.txt" \
	  ctest --test-dir build/tsan -L threads -j $(JOBS) --output-on-failure --timeout 300

# Builds the benchmarks without running them (CI builds them so that they
# keep building), and checks that the script writing their page parses.
bench-build: deps
	cmake -S . -B build/bench $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DTAMREL_TESTS=OFF -DTAMREL_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	python3 -B -c 'import ast; ast.parse(open("scripts/performance-page").read(), "scripts/performance-page")'

# Runs them and writes docs/performance.md from what they measured; with
# BENCH_BEFORE=<results directory of an earlier run> the page shows both.
bench: bench-build
	scripts/run-benchmarks build/bench build/bench/bench-results
	scripts/performance-page build/bench/bench-results $(BENCH_BEFORE) > build/bench/performance.md
	mv build/bench/performance.md docs/performance.md

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build/fuzz $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DTAMREL_TESTS=OFF -DTAMREL_FUZZ=ON
	cmake --build build/fuzz -j $(JOBS)
	scripts/run-fuzzers build/fuzz

clean:
	rm -rf build
