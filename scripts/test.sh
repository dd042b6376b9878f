#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test: the main build with the
# page's type check, unit tests and browser tests, the window tests, one short
# run of every benchmark (so a broken one is noticed; its figures mean nothing
# here), the same suite under AddressSanitizer + UndefinedBehaviorSanitizer,
# the threaded tests under ThreadSanitizer, and the fuzz targets for a bounded
# time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/setup.sh --tests

# CMAKE_BUILD_PARALLEL_LEVEL, when set, caps the jobs of every build and test
# stage; whisper.cpp's own build, run inside ours, takes its jobs from it too.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs
export CTEST_OUTPUT_ON_FAILURE=1

# Every test talks to a headless sound server, never to a real one: this shared
# one, or a private one that a test which records the speakers starts for itself.
# Its folder is this run's own, so runs side by side cannot stop each other's.
QB_PULSE_DIR=$(mktemp -d /tmp/quibbet-ci-pulse.XXXXXX)
export QB_PULSE_DIR
source tests/servers/pulse-server.sh start
trap 'bash "$root/tests/servers/pulse-server.sh" stop' EXIT

# Each stage says how far into the run it starts.
stage() { echo "== $1 (at $((SECONDS / 60)) min $((SECONDS % 60)) s)"; }

stage "format check"
# The tree is kept in clang-format's shape; a diff fails the run.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

stage "configure (release with debug info)"
cmake -S . -B build -G Ninja -DQB_WERROR=ON -DQB_TESTS=ON >/dev/null

# whisper.cpp + ggml are built once, by the release tree, and every other
# build links that build: the sanitizers and the fuzzer instrument only our code.
stage "whisper.cpp + ggml (once for every build)"
cmake --build build --target whisper-libs
whisper=(-DQB_WHISPER_BUILD="$root/build/whisper")

stage "build (release with debug info)"
cmake --build build -j"$jobs"
stage "tests"
ctest --test-dir build -j"$jobs" --timeout 600

stage "Debian package (built, checked with dpkg-deb and lintian, unpacked with dpkg -x and run)"
# Before the window tests, which start the unpacked program too.
cmake --build build --target package
build/tests/package/quibbet_package_tests

# The page: its type check, its unit tests, and the browser tests against the
# development host just built (once: the page does not change with the sanitizers).
stage "page format and lint check"
# Prettier's shape and typescript-eslint's rules, both configured in the
# repository; a difference or a finding fails the run.
npx prettier --check --log-level warn .
npx eslint --max-warnings 0 .
stage "page type check"
npm run --silent check
stage "page unit tests"
npx vitest run
stage "page browser tests"
# Every wait in them has its own deadline; this bounds the whole run all the same.
# One file at a time: each starts its own development host and browser.
QB_DEVHOST="$root/build/quibbet-devhost" timeout --kill-after=30s 20m \
  node --test --test-concurrency=1 tests/page/e2e/*.e2e.mjs

stage "window tests (Xvfb, openbox, WebKitWebDriver; screenshots in build/screenshots)"
# One X server for the whole binary, started by the tests; one program at a time.
build/tests/window/quibbet_window_tests

stage "benchmarks (one short run each; the figures are not judged)"
# Each as short as its options allow (the million-session store is left out: it
# alone takes a quarter of a minute); this only shows that each still works.
QB_BENCH_SHORT=1 build/tests/quibbet_bench --benchmark_min_time=0.001 \
  --benchmark_filter=-BM_LoadStore/1000000
build/tests/window/quibbet_window_bench 1
build/tests/window/quibbet_window_event_bench 20
QB_DEVHOST="$root/build/quibbet-devhost" node tests/bench/page_bench.mjs 1

# The sanitizer trees build only the test binary they run (and the programs it
# starts).
stage "build (address + undefined sanitizers)"
cmake -S . -B build-asan -G Ninja -DQB_WERROR=ON -DQB_SANITIZE=address,undefined \
  -DQB_TESTS=ON -DQB_BENCHMARKS=OFF "${whisper[@]}" >/dev/null
cmake --build build-asan -j"$jobs" --target quibbet_tests
stage "tests under AddressSanitizer + UndefinedBehaviorSanitizer"
# The leak suppressions name a stack frame deep in ggml, which only the slow
# unwinder reaches (ggml and libgomp keep no frame pointers).
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS="suppressions=$root/tests/lsan-suppressions.txt:fast_unwind_on_malloc=0" \
  ctest --test-dir build-asan -j"$jobs" --timeout 900

stage "build (thread sanitizer)"
cmake -S . -B build-tsan -G Ninja -DQB_WERROR=ON -DQB_SANITIZE=thread -DQB_TESTS=ON -DQB_BENCHMARKS=OFF \
  "${whisper[@]}" >/dev/null
cmake --build build-tsan -j"$jobs" --target quibbet_tests
stage "threaded in-process tests under ThreadSanitizer"
# Its test binary holds only the tests whose threads are all ours
# (QB_THREAD_SANITIZER_TESTS in tests/CMakeLists.txt): it runs them all.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan -j"$jobs" --timeout 900

if compgen -G "tests/fuzz/*_fuzz.cpp" >/dev/null; then
  stage "fuzz targets (bounded)"
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DQB_FUZZ=ON -DQB_SANITIZE=address,undefined -DQB_BENCHMARKS=OFF "${whisper[@]}" >/dev/null
  cmake --build build-fuzz -j"$jobs" --target fuzzers
  # One target per job at a time (each is single-threaded), each for its bounded
  # time; their reports are printed in order once all have ended, and any
  # target's finding fails the run.
  fuzz_logs=build-fuzz/logs
  rm -rf "$fuzz_logs"
  mkdir -p "$fuzz_logs"
  fuzz_one() {
    local name=$1 corpus="build-fuzz/corpus/$1" seeds="tests/fuzz/seeds/$1"
    mkdir -p "$corpus"
    [ -d "$seeds" ] || seeds=""
    "build-fuzz/tests/$name" -max_total_time="${QB_FUZZ_SECONDS:-30}" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 "$corpus" $seeds >"$fuzz_logs/$name.log" 2>&1
  }
  fuzz_names=()
  for fuzzer in build-fuzz/tests/*_fuzz; do fuzz_names+=("$(basename "$fuzzer")"); done
  running=0
  for name in "${fuzz_names[@]}"; do
    if [ "$running" -ge "$jobs" ]; then
      wait -n || true
      running=$((running - 1))
    fi
    (if fuzz_one "$name"; then echo 0; else echo $?; fi >"$fuzz_logs/$name.status") &
    running=$((running + 1))
  done
  wait
  fuzz_failed=()
  for name in "${fuzz_names[@]}"; do
    echo "-- $name"
    tail -n 12 "$fuzz_logs/$name.log"
    [ "$(cat "$fuzz_logs/$name.status")" = 0 ] || fuzz_failed+=("$name")
  done
  if [ ${#fuzz_failed[@]} -gt 0 ]; then
    echo "fuzz targets that failed: ${fuzz_failed[*]} (logs in $fuzz_logs)" >&2
    exit 1
  fi
fi
stage "all tests passed"
