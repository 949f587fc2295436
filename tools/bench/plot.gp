# The Wine benchmark's figures against the payload size (tools/bench.sh): above, the seconds of
# the apply, the pinned apply and the durable copy, with the lines the targets draw from them;
# below, Update.exe's peak memory. Fastest runs, from the data file real_exe_bench.py writes.
# With `delta` (real_exe_bench.py --delta-data), a panel of the delta delivery against the full
# file: median apply and peak memory; with `sizes` (delivery_size.py --data), one of the
# delivery sizes on the synthetic game. `nodata` leaves out the panels of `data`.
#
#   gnuplot -e "data='build/bench/wine-figures.tsv'; output='docs/benchmark.png'" tools/bench/plot.gp
#   gnuplot -e "data='...'; delta='build/bench/wine-delta.tsv'; sizes='build/bench/delivery-sizes.tsv'; output='...'" tools/bench/plot.gp
panels = (exists("nodata") ? 0 : 2) + (exists("delta") ? 1 : 0) + (exists("sizes") ? 1 : 0)
set terminal pngcairo size 900,(450 * panels) font "DejaVu Sans,10"
set output output
set datafile missing "?"
set datafile separator "\t"
set key top left
set grid
set multiplot layout panels,1

if (!exists("nodata")) {
    set title "Update.exe under Wine: time against payload size (fastest runs)"
    set xlabel "payload (MiB)"
    set ylabel "seconds"
    set yrange [0:*]
    set xrange [0:*]
    # Columns: payload_mib apply_s pinned_s durable_s copy_phase_s pinned_copy_phase_s hash_s
    #          apply_peak_mib pinned_peak_mib
    plot data using 1:2 with linespoints lw 2 pt 7 lc rgb "#1f77b4" title "apply", \
         data using 1:3 with linespoints lw 2 pt 5 lc rgb "#d62728" title "pinned apply", \
         data using 1:4 with linespoints lw 2 pt 9 lc rgb "#2ca02c" title "durable copy", \
         data using 1:5 with linespoints lw 1 pt 6 lc rgb "#9467bd" title "copy phase of the apply", \
         data using 1:($4*1.3) with lines dt 2 lc rgb "#1f77b4" title "1.3 x durable copy", \
         data using 1:($2+1.2*$7) with lines dt 2 lc rgb "#d62728" title "apply + 1.2 x SHA-256 pass"

    set title "Update.exe under Wine: peak memory (VmHWM) against payload size"
    set ylabel "MiB"
    set yrange [0:*]
    set key bottom right
    plot data using 1:8 with linespoints lw 2 pt 7 lc rgb "#1f77b4" title "apply", \
         data using 1:9 with linespoints lw 2 pt 5 lc rgb "#d62728" title "pinned apply", \
         32 with lines dt 2 lc rgb "black" title "32 MiB"
}

if (exists("delta")) {
    # Columns: delivery median_s fastest_s peak_mib zip_mib
    set title "A delta delivery against the full file under Wine: median apply and peak memory"
    set xlabel ""
    set xrange [-0.5:1.5]
    set yrange [0:*]
    set ylabel "seconds (median)"
    set y2label "peak memory (MiB)"
    set y2range [0:48]
    set y2tics
    set ytics nomirror
    set style fill solid 0.6
    set boxwidth 0.4
    set key top right
    set offsets 0, 0, graph 0.25, 0
    plot delta using ($0 - 0.2):2:xtic(1) with boxes lc rgb "#1f77b4" title "apply (median)", \
         delta using ($0 + 0.2):4 axes x1y2 with boxes lc rgb "#ff7f0e" title "peak memory", \
         40 axes x1y2 with lines dt 2 lc rgb "black" title "40 MiB"
    unset y2tics
    unset y2label
    set ytics mirror
    set offsets 0, 0, 0, 0
}

if (exists("sizes")) {
    # Columns: delivery bytes
    set title "The delivery on the synthetic game: its zip against standard deltas"
    set xlabel ""
    set xrange [-0.5:2.5]
    set ylabel "MB (log scale)"
    set logscale y
    set yrange [0.5:*]
    set style fill solid 0.6
    set boxwidth 0.5
    set key off
    plot sizes using 0:($2 / 1e6):xtic(1) with boxes lc rgb "#2ca02c", \
         sizes using 0:($2 / 1e6):(sprintf("%.2f MB", $2 / 1e6)) with labels offset 0,1
    unset logscale y
}

unset multiplot
