#!/usr/bin/env bash
# Times the whole test command twice on a fresh clone of the current commit:
# a cold run (new build folders, new page packages and, unless
# BENCH_SHARED_CACHE=1, an empty compiler cache) and a warm run right after
# on the unchanged tree. Prints both times and how many files the warm run
# compiled (it should compile none). The logs of both runs go to
# BENCH_LOG_DIR when it is set; BENCH_COMMIT picks another commit.
#   tools/bench/test-time.sh
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
git clone -q "$repo" "$work/tree"
git -C "$work/tree" checkout -q "${BENCH_COMMIT:-HEAD}"
if [ "${BENCH_SHARED_CACHE:-0}" != 1 ]; then
  export CCACHE_DIR="$work/ccache"
fi
cd "$work/tree"

timed_run() {
  local name="$1" start end
  start=$(date +%s)
  local log="${BENCH_LOG_DIR:-$work}/$name.log"
  if ! scripts/test >"$log" 2>&1; then
    tail -60 "$log" >&2
    echo "test-time: the $name run failed" >&2
    exit 1
  fi
  cp "$log" "$work/$name.log" 2>/dev/null || true
  end=$(date +%s)
  echo $((end - start))
}

minutes() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

cold=$(timed_run cold)
warm=$(timed_run warm)
compiled=$(grep -cE 'Building (CXX|C) object|Building the web pages' "$work/warm.log" || true)
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "cold run: $(minutes "$cold")"
echo "warm run: $(minutes "$warm")"
echo "files compiled in the warm run: $compiled"
