#!/usr/bin/env bash
# Builds the fuzz targets (preset `fuzz`) and runs each for SECONDS (default 60), as many at once
# as there are cores (FUZZ_JOBS overrides). Each target starts from the seeds written at build
# time plus what earlier runs found (build/fuzz/corpus/NAME). Prints per target: inputs executed,
# coverage, findings. A finding (crash, leak, time-out, out-of-memory, sanitizer report) lands in
# build/fuzz/findings/NAME/ and makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
jobs="${FUZZ_JOBS:-$(nproc)}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(( jobs < 4 ? jobs : 4 ))"

out=build/fuzz
targets=()
for bin in "$out"/bin/fuzz_*; do
    targets+=("$(basename "$bin")")
done

run_one() {
    local target="$1" seconds="$2" out="$3"
    local name="${target#fuzz_}"
    local corpus="$out/corpus/$name" findings="$out/findings/$name" log="$out/logs/$name.log"
    mkdir -p "$corpus" "$findings" "$out/logs"
    local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
                   -artifact_prefix="$findings/")
    case "$name" in
        http_head) options+=(-dict=tests/fuzz/http.dict) ;;
        control_frame|library_record) options+=(-dict=tests/fuzz/json.dict) ;;
    esac
    ASAN_OPTIONS="abort_on_error=1:detect_leaks=1" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
        "$out/bin/$target" "${options[@]}" "$corpus" "$out/fuzz/seeds/$name" >"$log" 2>&1
    echo $? >"$out/logs/$name.rc"
}
export -f run_one

rm -rf "$out/findings" "$out/logs"
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$out"

failed=0
printf '%-18s %14s %10s %8s %8s %8s  %s\n' target inputs exec/s cov ft corpus findings
for target in "${targets[@]}"; do
    name="${target#fuzz_}"
    log="$out/logs/$name.log"
    runs=$( { sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1; } || true)
    rate=$( { sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1; } || true)
    cov=$( { grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2; } || true)
    ft=$( { grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2; } || true)
    corpus=$(find "$out/corpus/$name" -type f | wc -l)
    found=$(find "$out/findings/$name" -type f | wc -l)
    rc=$( { cat "$out/logs/$name.rc"; } || true)
    rc="${rc:-1}"
    status="${found}"
    if [ "$found" -ne 0 ] || [ "$rc" -ne 0 ]; then
        failed=1
        status="${found} (exit ${rc}; see ${log})"
    fi
    printf '%-18s %14s %10s %8s %8s %8s  %s\n' "$name" "${runs:-?}" "${rate:-?}" "${cov:-?}" \
        "${ft:-?}" "$corpus" "$status"
done
exit "$failed"
