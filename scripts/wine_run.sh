#!/usr/bin/env bash
# Runs one Windows test program under Wine, for CTest.
#
# With many programs starting at once, Wine now and then ends one before it
# has started: an exit code, not a word printed, in a hundredth of a second.
# Such a run is tried again, twice at most, and says so. A test program
# prints before it fails (GoogleTest its filter first), and a window test,
# whose log goes into a file, runs for seconds: a run that printed anything,
# or lasted a second, is never repeated, and its result stands.
set -uo pipefail
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for attempt in 1 2 3; do
    started=$(date +%s%N)
    # Through tee, so that CTest still has the output of a run it ends at
    # its timeout.
    wine "$@" 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
    took_ms=$((($(date +%s%N) - started) / 1000000))
    if [ "$status" = 0 ] || [ -s "$log" ] || [ "$took_ms" -ge 1000 ] || [ "$attempt" = 3 ]; then
        exit "$status"
    fi
    echo "wine_run.sh: Wine ended the program after $took_ms ms, before it printed anything (exit $status); run $((attempt + 1)) of 3" >&2
done
