# Ostrel: `make run` installs what is missing, builds and starts the viewer; `make test` installs,
# builds and runs every test (plain, sanitizer and fuzz builds).
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 5
CMAKE_GEN := -G Ninja
CTEST_ARGS ?=
# The live wall's benchmark rows (bench/view_live_bench.cpp), each run in a process of its own.
VIEW_LIVE_ROWS ?= playing:1/worker:1/height:720 playing:1/worker:0/height:720 playing:0/worker:1/height:720 \
  tiles:1/worker:1/height:720 playing:1/worker:1/height:1080 lan:1/worker:1/height:720 \
  cycles/plays:100/lost:0 cycles/plays:20/lost:1

.PHONY: all deps configure build run test test-main test-asan test-tsan test-fuzz bench bench-nat clean \
  build-bench build-asan build-tsan build-fuzz run-asan run-tsan run-fuzz

all: build

deps:
	@scripts/install-deps

# Line tables only (-g1): stack traces and sanitizer reports keep their file and line, and the four
# builds of `make test` stay small enough for a CI machine's disk.
DEBUG_INFO := -g1
$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 $(DEBUG_INFO) -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 $(DEBUG_INFO) -DNDEBUG"

configure: $(BUILD)/build.ninja

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/Ostrel/ostrel

# The benchmarks' and the sanitizer and fuzz builds run beside the plain build's tests, at the lowest
# CPU priority: most of those tests wait on sockets and the clock, and the builds take only the CPU
# the tests leave, so a test's timing sees the machine it would see alone. The sanitizer and fuzz
# builds' own tests run after the plain ones.
SIDE_BUILDS_LOG := $(BUILD)/side-builds.log
test: deps build
	@rm -f $(SIDE_BUILDS_LOG).rc; \
	( nice -n 19 $(MAKE) --no-print-directory build-bench build-asan build-tsan build-fuzz >$(SIDE_BUILDS_LOG) 2>&1; \
	  echo $$? >$(SIDE_BUILDS_LOG).rc ) & \
	$(MAKE) --no-print-directory test-main; main=$$?; \
	wait; \
	if [ "$$(cat $(SIDE_BUILDS_LOG).rc 2>/dev/null)" != 0 ]; then \
	  cat $(SIDE_BUILDS_LOG); echo "The sanitizer and fuzz builds failed."; exit 1; fi; \
	echo "The sanitizer and fuzz builds: done (log in $(SIDE_BUILDS_LOG))."; \
	exit $$main
	@# The three sanitizer and fuzz stages run side by side, each into a log of its own that is
	@# printed whole when the stage fails: ASan's tests also wait on the clock, TSan's are few, and
	@# the fuzz targets (each for FUZZ_SECONDS of the clock) take the CPU the others leave.
	@status=0; \
	$(MAKE) --no-print-directory run-asan >$(BUILD)/run-asan.log 2>&1 & asan=$$!; \
	$(MAKE) --no-print-directory run-tsan >$(BUILD)/run-tsan.log 2>&1 & tsan=$$!; \
	nice -n 19 $(MAKE) --no-print-directory run-fuzz >$(BUILD)/run-fuzz.log 2>&1 & fuzz=$$!; \
	for stage in asan:$$asan tsan:$$tsan fuzz:$$fuzz; do \
	  name=$${stage%%:*}; log=$(BUILD)/run-$$name.log; \
	  if wait $${stage#*:}; then echo "== $$name: $$(grep -E 'tests passed' $$log | tail -1)"; \
	  else cat $$log; echo "== $$name: FAILED (log in $$log)"; status=1; fi; \
	done; \
	exit $$status
	@echo "All test suites passed."

# A test that fails fails its stage the first time: no test is run again, so a flaky one shows.
test-main: build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure $(CTEST_ARGS)

# The benchmarks, built only: make test checks that they still build (make bench runs them). Beside
# the plain tests this builds nothing else of the plain tree: the libraries are built already.
build-bench:
	cmake --build $(BUILD) -j $(JOBS) --target ostrel_bench nat_matrix

# The engine, its peers and its tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: build-asan run-asan
build-asan: deps
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DOSTREL_ENGINE_ONLY=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG="$(DEBUG_INFO)" \
	  -DCMAKE_CXX_FLAGS="-O1 -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
run-asan:
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest -j $(JOBS) --output-on-failure -L 'unit|integration' $(CTEST_ARGS)

# The engine's and the viewer's thread tests under ThreadSanitizer. Only the thread tests are built,
# and of the viewer only the parts they reach (OSTREL_THREADS_ONLY). Qt, FFmpeg, SQLite and OpenAL
# are not instrumented, so their own locks are invisible to the checker: what they copy or free on
# their side stays out of the reports (ignore_noninstrumented_modules), while every access of our
# code is checked. Our code hands work between threads only through its own locks and atomics.
TSAN_OPTIONS_ALL := halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1
test-tsan: build-tsan run-tsan
build-tsan: deps
	cmake -S . -B $(TSAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DOSTREL_ENGINE_ONLY=OFF -DOSTREL_THREADS_ONLY=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG="$(DEBUG_INFO)" \
	  -DCMAKE_CXX_FLAGS="-O1 -fsanitize=thread" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target wsqc_thread_tests ostrel_thread_tests
run-tsan:
	cd $(TSAN_BUILD) && TSAN_OPTIONS="$(TSAN_OPTIONS_ALL)" ctest -j $(JOBS) --output-on-failure -L threads $(CTEST_ARGS)

# Every fuzz target for a few seconds on its checked-in seeds.
test-fuzz: build-fuzz run-fuzz
build-fuzz: deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DOSTREL_FUZZ=ON \
	  -DOSTREL_FUZZ_SECONDS=$(FUZZ_SECONDS) \
	  -DCMAKE_CXX_FLAGS_DEBUG="$(DEBUG_INFO)" \
	  -DCMAKE_CXX_FLAGS="-O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
run-fuzz:
	cd $(FUZZ_BUILD) && ctest -j $(JOBS) --output-on-failure -L fuzz $(CTEST_ARGS)

bench: deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_BUILD_BENCH=ON \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 $(DEBUG_INFO) -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 $(DEBUG_INFO) -DNDEBUG" >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target ostrel_bench
	tests/netns/run -- $(BUILD)/bench/ostrel_bench --benchmark_filter=-ViewLive
	@# The live wall's rows need an application object of their own and the real X platform with
	@# Mesa's renderer: each runs in a process of its own, in a namespace of its own, under Xvfb.
	for row in $(VIEW_LIVE_ROWS); do \
	  tests/netns/run -- tests/xvfb/run -s "-screen 0 1920x1080x24" env QT_QPA_PLATFORM=xcb \
	    $(BUILD)/bench/ostrel_bench "--benchmark_filter=^ViewLive/$$row/" || exit 1; \
	done

# The road matrix through kernel NATs: every pair of router kinds (viewer behind one, camera behind
# the other), five plays each through the engine host; prints the road table. Takes a while.
bench-nat: deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_BUILD_BENCH=ON \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 $(DEBUG_INFO) -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 $(DEBUG_INFO) -DNDEBUG" >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target nat_matrix wsqc-host
	bench/nat-matrix $(BUILD) $(NAT_MATRIX_ARGS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
