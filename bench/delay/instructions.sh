#!/bin/bash
# Instructions per second of audio, counted by callgrind (independent of the machine's load), of
# LSP's stereo art delay and of every Lumidra Delay mode over the same noise, and each mode's
# ratio to the peer. The runs go side by side on cores 2-7.
#
#   bench/delay/instructions.sh [build folder, default build/test] [block sizes, default "128 512"] [seconds, default 2]
set -euo pipefail

build=${1:-build/test}
blocks=${2:-128 512}
seconds=${3:-2}
program="$build/bench/delay/delay_instructions"
modes=(Digital Tape Reverse Lo-Fi)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

[ -x "$program" ] || { echo "Build delay_instructions first ($program)" >&2; exit 1; }

for block in $blocks; do
    for subject in lsp 0 1 2 3; do
        taskset -c 2-7 valgrind --tool=callgrind --toggle-collect='*measuredBlock*' \
            --callgrind-out-file="$work/$subject-$block.out" "$program" "$subject" "$block" "$seconds" \
            > "$work/$subject-$block.log" 2>&1 &
    done
done
wait

collected() {
    local count
    count=$(sed -n 's/.*Collected : *\([0-9]*\).*/\1/p' "$work/$1-$2.log" | tail -n 1)
    [ -n "$count" ] || { echo "No count for $1 at block $2:" >&2; cat "$work/$1-$2.log" >&2; exit 1; }
    echo "$count"
}

echo "Instructions per second of 48 kHz stereo audio (callgrind), ratio to LSP Art Delay Stereo (on0=1, fbe0=1)"
printf '%-22s %6s %16s %8s\n' subject block "Minstr/s" ratio
for block in $blocks; do
    reference=$(collected lsp "$block")
    for subject in lsp 0 1 2 3; do
        count=$(collected "$subject" "$block")
        name="LSP Art Delay Stereo"
        [ "$subject" = lsp ] || name=${modes[$subject]}
        awk -v n="$name" -v b="$block" -v c="$count" -v r="$reference" -v s="$seconds" \
            'BEGIN { printf "%-22s %6d %16.1f %8.2f\n", n, b, c / s / 1e6, c / r }'
    done
done
