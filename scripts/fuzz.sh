#!/usr/bin/env bash
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
# Builds the fuzz targets (preset `fuzz`) and runs each for SECONDS (default 60), as many at once
# as there are cores (FUZZ_JOBS=N runs at most N at once). TARGETs (dns, probe, ...) pick some
# targets; default all. Each target starts from the seeds written at build time plus what earlier
# runs found (build/fuzz/corpus/NAME). Prints per target: inputs executed, exec/s, coverage,
# CPU seconds used, the load average when it ended, findings. A finding (crash, leak, time-out,
# out-of-memory, sanitizer report) lands in build/fuzz/findings/NAME/ and makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
jobs="${FUZZ_JOBS:-$(nproc)}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(( jobs < 4 ? jobs : 4 ))"

out=build/fuzz
targets=()
if [ "$#" -gt 0 ]; then
    for name in "$@"; do
        if [ ! -x "$out/bin/fuzz_${name#fuzz_}" ]; then
            echo "no fuzz target ${name}" >&2
            exit 2
        fi
        targets+=("fuzz_${name#fuzz_}")
    done
else
    for bin in "$out"/bin/fuzz_*; do
        targets+=("$(basename "$bin")")
    done
fi

run_one() {
    local target="$1" seconds="$2" out="$3"
    local name="${target#fuzz_}"
    local corpus="$out/corpus/$name" findings="$out/findings/$name" log="$out/logs/$name.log"
    mkdir -p "$corpus" "$findings" "$out/logs"
    # An input that runs longer than this is a finding. FFmpeg sizes some allocations by what a
    # header declares; under AddressSanitizer one such allocation alone takes seconds on a loaded
    # machine (the plug-in suite has the case: 32 ms in the product build).
    local timeout=10
    [ "$name" = plugin_media ] && timeout=30
    local options=(-max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048
                   -print_final_stats=1 -artifact_prefix="$findings/")
    case "$name" in
        http_head) options+=(-dict=tests/fuzz/http.dict) ;;
        control_frame|library_record) options+=(-dict=tests/fuzz/json.dict) ;;
        session) options+=(-dict=tests/fuzz/session.dict) ;;
    esac
    local rc=0
    local TIMEFORMAT='%U %S'
    { time ASAN_OPTIONS="abort_on_error=1:detect_leaks=1" \
        UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
        "$out/bin/$target" "${options[@]}" "$corpus" "$out/fuzz/seeds/$name" >"$log" 2>&1 \
        || rc=$?; } 2>"$out/logs/$name.time"
    cut -d' ' -f1 /proc/loadavg >"$out/logs/$name.load"
    echo "$rc" >"$out/logs/$name.rc"
}
export -f run_one

for target in "${targets[@]}"; do
    name="${target#fuzz_}"
    rm -rf "$out/findings/$name" "$out/logs/$name".*
done
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$out"

failed=0
printf '%-18s %12s %8s %6s %6s %7s %7s %6s  %s\n' target inputs exec/s cov ft corpus cpu_s load \
    findings
for target in "${targets[@]}"; do
    name="${target#fuzz_}"
    log="$out/logs/$name.log"
    runs=$( { sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1; } || true)
    rate=$( { sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1; } || true)
    cov=$( { grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2; } || true)
    ft=$( { grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2; } || true)
    corpus=$(find "$out/corpus/$name" -type f | wc -l)
    found=$(find "$out/findings/$name" -type f | wc -l)
    cpu=$( { awk '{printf "%.0f", $1 + $2}' "$out/logs/$name.time"; } 2>/dev/null || true)
    load=$( { cat "$out/logs/$name.load"; } 2>/dev/null || true)
    rc=$( { cat "$out/logs/$name.rc"; } 2>/dev/null || true)
    rc="${rc:-1}"
    status="${found}"
    if [ "$found" -ne 0 ] || [ "$rc" -ne 0 ]; then
        failed=1
        status="${found} (exit ${rc}; see ${log})"
    fi
    printf '%-18s %12s %8s %6s %6s %7s %7s %6s  %s\n' "$name" "${runs:-?}" "${rate:-?}" \
        "${cov:-?}" "${ft:-?}" "$corpus" "${cpu:-?}" "${load:-?}" "$status"
done
exit "$failed"
