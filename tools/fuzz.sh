#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UBSan) in build/fuzz and runs each
# for a bounded time on a seed corpus made from the repo's XML documents.
#   FUZZ_SECONDS=60   time per target (default 60)
#   FUZZ_TARGETS="MappingFuzz ..."   which targets (default: all)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/fuzz"
seconds="${FUZZ_SECONDS:-60}"

# Line tables are all a finding's stack trace needs, at a fraction of full debug information's cost.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
    -DLUMIDRA_FUZZ=ON -DLUMIDRA_BUILD_PLUGINS=OFF -DLUMIDRA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_targets --parallel "${FUZZ_JOBS:-$(nproc)}"

targets="${FUZZ_TARGETS:-$(find "$root/tests/fuzz" -maxdepth 1 -name '*.cpp' -exec basename {} .cpp \; | sort)}"

# Seeds: every XML document in the repo as it is and with each selector byte a target may read
# first, a few expressions, and tests/fuzz/seeds/<target>/ when it exists.
seeds="$build/seeds"
rm -rf "$seeds"
mkdir -p "$seeds"
n=0
while IFS= read -r -d '' file; do
    for selector in 0 1 2 3; do
        { printf "\\x0$selector"; head -c 16000 "$file"; } > "$seeds/seed-$n-$selector"
    done
    cp "$file" "$seeds/plain-$n"
    n=$((n + 1))
done < <(find "$root" -path "$root/build" -prune -o -name '*.xml' -type f -print0)
i=0
for expression in 'reverbDecayTime' 'map(reverbDepth, 0, 1, 0.2, 0.9)' 'if(gt(reverbDecayTime, 0.5), pow(reverbDepth, 2), 1 - duckAmount)' \
                  'and(reverbDepth, not(duckAmount), or(0, 1))' 'pi(reverbDecayTime) / 4, ignored'; do
    printf '\x03%s' "$expression" > "$seeds/expression-$i"
    printf '\x02<ConfigurableParamMapper sourceId="%s" min="-6" max="+6" skew="2" symmetricSkew="1"/>' "$expression" > "$seeds/mapper-$i"
    i=$((i + 1))
done

# The runs never touch the real home folder.
export HOME="$build/home" XDG_CONFIG_HOME="$build/home/.config"
mkdir -p "$XDG_CONFIG_HOME"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:suppressions=$root/tools/sanitizers/ubsan.supp}"

status=0
for target in $targets; do
    exe="$build/tests/fuzz/$target"
    [ -x "$exe" ] || { echo "fuzz: $target was not built"; status=1; continue; }
    corpus="$build/corpus/$target"
    mkdir -p "$corpus" "$build/artifacts/$target"
    extra=()
    [ -d "$root/tests/fuzz/seeds/$target" ] && extra+=("$root/tests/fuzz/seeds/$target")
    echo "fuzz: $target for ${seconds}s"
    if ! "$exe" "$corpus" "$seeds" "${extra[@]}" -max_total_time="$seconds" -max_len=16384 -timeout=20 -rss_limit_mb=4096 \
            -artifact_prefix="$build/artifacts/$target/" -print_final_stats=1 2> "$build/$target.log"; then
        echo "fuzz: $target FAILED, see $build/$target.log"
        tail -40 "$build/$target.log"
        status=1
    else
        grep -E "stat::number_of_executed_units|Done" "$build/$target.log" | tail -2
    fi
done
exit $status
