# The Wine benchmark's figures against the payload size (tools/bench.sh): above, the seconds of
# the apply, the pinned apply and the durable copy, with the lines the targets draw from them;
# below, Update.exe's peak memory. Fastest runs, from the data file real_exe_bench.py writes.
#
#   gnuplot -e "data='build/bench/wine-figures.tsv'; output='docs/benchmark.png'" tools/bench/plot.gp
set terminal pngcairo size 900,900 font "DejaVu Sans,10"
set output output
set datafile missing "?"
set datafile separator "\t"
set key top left
set grid
set multiplot layout 2,1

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

unset multiplot
