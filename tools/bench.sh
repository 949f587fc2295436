#!/usr/bin/env bash
# Measures the updater against this machine's own limit and prints a markdown report, kept in
# build/bench/report.md. Not part of the test command: it writes gigabytes and takes minutes.
#
# Two parts:
#   - on the host layer, natively: the updater's code built optimised (build/bench), against
#     plain and durable copies, raw reads and raw unlinks (tools/bench/updater_bench.cpp);
#   - the real Update.exe under Wine, pressed by the UI driver: Apply, plain and pinned (the
#     payload's digests built in, one build per payload in a fresh folder), against plain and
#     durable copies of the same bytes and one SHA-256 pass over them; the copy phase read from
#     the progress bar; its process's peak memory (tools/bench/real_exe_bench.py), and a plot
#     of time and memory against payload size (gnuplot, tools/bench/plot.gp); and a delta
#     delivery of a large Archive.dat against the full file, both made by tools/release.sh,
#     applied by their released Update.exe (tools/bench/delta_bench.py). This is the win32
#     build (build/bench-win32, the pinned ones build/bench-win32-pinned-<MiB>, the helpers
#     build/bench-win32-helpers); where the kernel runs no 32-bit programs, Wine cannot start
#     it, and the win64 build is measured instead.
#
#   tools/bench.sh                 payloads of 1, 64 and 512 MiB natively; of 1, 64, 512,
#                                  1024 and 2048 MiB under Wine; in build/bench
#   tools/bench.sh --quick         1 and 64 MiB only
#   tools/bench.sh --dir FOLDER    measure the file system that holds FOLDER
#   tools/bench.sh --runs N        rounds under Wine (default 3)
#   tools/bench.sh --sizes M,M,... payload sizes under Wine, in MiB
#   tools/bench.sh --plot FILE     where the plot goes (default build/bench/benchmark.png)
#   tools/bench.sh --delta MiB     Archive.dat's size for the delta delivery under Wine
#                                  (default 512, 64 with --quick; 0 leaves it out)
#   tools/bench.sh --delta-only    under Wine, only the delta delivery against the full file
#   tools/bench.sh --native-only | --wine-only
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

quick=() dir=build/bench runs=3 native=1 wine=1 sizes=1,64,512,1024,2048 delta='' delta_only=
plot=build/bench/benchmark.png
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=(--quick) ;;
    --dir) dir=${2:?--dir needs a folder}; shift ;;
    --runs) runs=${2:?--runs needs a number}; shift ;;
    --sizes) sizes=${2:?--sizes needs sizes in MiB}; shift ;;
    --plot) plot=${2:?--plot needs a file}; shift ;;
    --delta) delta=${2:?--delta needs a size in MiB}; shift ;;
    --delta-only) delta_only=1 native=0 ;;
    --native-only) wine=0 ;;
    --wine-only) native=0 ;;
    *) echo "usage: tools/bench.sh [--quick] [--dir FOLDER] [--runs N] [--sizes M,M,...]" \
            "[--plot FILE] [--delta MiB] [--native-only|--wine-only|--delta-only]" >&2
       exit 2 ;;
  esac
  shift
done
mkdir -p build/bench "$dir"
report=build/bench/report.md
: >"$report"

# A virtual machine whose kernel hands the memory it frees back to its host at once (free page
# reporting) pays a fault in the host for each page the page cache takes afterwards: on a busy
# host, 512 MiB written into the page cache then took 2 to 15 s instead of 0.2, in whichever
# round came after memory was freed. Where the kernel lets root change it, no block is reported
# while the benchmark runs (an order above the largest), 3 GiB are touched once so that the free
# memory is the guest's again, and the setting is put back at the end.
reporting=/sys/module/page_reporting/parameters/page_reporting_order
if [ -w "$reporting" ]; then
  reporting_order=$(cat "$reporting")
  trap 'echo "$reporting_order" >"$reporting"' EXIT
  echo 11 >"$reporting"
  python3 -c 'touched = b"\x01" * (3 << 30)'
  echo "Free page reporting held off while measuring (page_reporting_order $reporting_order, 11 meanwhile)." |
    tee -a "$report" >&2
fi

if [ "$native" = 1 ]; then
  cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build build/bench --target updater_bench -j2 >/dev/null
  build/bench/tools/bench/updater_bench "${quick[@]}" --dir "$dir" | tee -a "$report"
fi

if [ "$wine" = 1 ]; then
  preset=win32 toolchain=i686-w64-mingw32 note=""
  # In a new process, as in tools/test-all.sh: glibc looks for the locale archive only once.
  if ! bash -c 'source tools/wine-env.sh && wine_runs_32bit'; then
    preset=win64 toolchain=x86_64-w64-mingw32
    note="This kernel runs no 32-bit programs, so Wine cannot start the 32-bit Update.exe: measured here is the win64 build of the same sources."
    echo "$note" >&2
  fi
  # Folders of the benchmark's own: the presets' folders belong to the test command.
  build=build/bench-$preset helpers=build/bench-$preset-helpers
  cmake --preset "$preset" -B "$build" >/dev/null
  cmake --build "$build" --target Update uidriver e2e_updpack -j2 >/dev/null
  cmake -S tools/bench/windows -B "$helpers" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    --toolchain "$PWD/cmake/$toolchain.cmake" >/dev/null
  cmake --build "$helpers" -j2 >/dev/null
  [ ${#quick[@]} -eq 0 ] || sizes=1,64
  [ -n "$delta" ] || { [ ${#quick[@]} -eq 0 ] && delta=512 || delta=64; }
  [ -z "$delta_only" ] || sizes=
  [ "$native" = 0 ] || echo | tee -a "$report"
  data=build/bench/wine-figures.tsv delta_data=build/bench/wine-delta.tsv
  rm -f "$delta_data"
  python3 tools/bench/real_exe_bench.py --update "$build/front/Update.exe" \
    --driver "$build/tools/uidriver/uidriver.exe" --packer "$build/tests/e2e/updpack-host" \
    --hasher "$helpers/hash_rate.exe" --watcher "$helpers/progress_watch.exe" \
    --source . --preset "$preset" --pinned-builds "build/bench-$preset-pinned" \
    --dir "$dir" --sizes "$sizes" --runs "$runs" --data "$data" --note "$note" \
    --delta-size "$delta" --delta-data "$delta_data" | tee -a "$report"
  if [ -z "$sizes" ] && [ ! -s "$delta_data" ]; then
    echo "No plot: no figures to draw." >&2
  elif command -v gnuplot >/dev/null; then
    # The delta's figures, and the delivery sizes of tools/bench/delivery_size.py --data where
    # it was run, as panels of their own.
    extra=
    [ ! -s "$delta_data" ] || extra="$extra delta='$delta_data';"
    [ ! -s build/bench/delivery-sizes.tsv ] || extra="$extra sizes='build/bench/delivery-sizes.tsv';"
    [ -n "$sizes" ] || extra="$extra nodata=1;"
    gnuplot -e "data='$data'; output='$plot';$extra" tools/bench/plot.gp
    echo "The plot: $plot" >&2
  else
    echo "No plot: gnuplot is not installed (Debian package gnuplot-nox)." >&2
  fi
fi
