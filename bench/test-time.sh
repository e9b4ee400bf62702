#!/usr/bin/env bash
# Wall time of every phase of the README's test command, run cold: a fresh clone of a
# commit in a new folder, new build folders, no compiler cache. Prints the table of
# bench/test_time.py (install check, configure, build and tests per preset with the
# slowest translation units, links and test cases, fuzz build and runs, test case counts)
# and keeps the clone's log.
#
#   bench/test-time.sh [COMMIT] [WORKDIR]    (defaults: HEAD, a new folder under /tmp)
#
# Run the packages' installation once before (scripts/install-deps.sh), so the install
# check measures what a machine with them pays on every run. The country database comes
# from the per-user cache as in any fresh clone. Time stamps come from one clock for the
# whole run; the clone itself is not timed.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
commit=$(git rev-parse "${1:-HEAD}")
work=${2:-$(mktemp -d /tmp/quillon-test-time.XXXXXX)}
tree=$work/tree
log=$work/test.log

git clone -q --no-hardlinks "$repo" "$tree"
git -C "$tree" checkout -q "$commit"
echo "test-time: ${commit:0:12} cold in $tree, log $log" >&2

load=$(cut -d" " -f1-3 /proc/loadavg)
export CCACHE_DISABLE=1
set +e
(cd "$tree" && scripts/test.sh 2>&1) | python3 -u -c '
import sys, time
start = time.monotonic()
for line in sys.stdin:
    sys.stdout.write(f"{time.monotonic() - start:.2f} {line}")
' > "$log"
status=${PIPESTATUS[0]}
set -e
if ((status != 0)); then
  echo "test-time: scripts/test.sh failed with status $status; the table covers what ran" >&2
  tail -n 30 "$log" >&2
fi
echo "commit ${commit:0:12}, $(nproc) cores, load before: $load"
python3 "$repo/bench/test_time.py" "$log" "$tree"
exit "$status"
