# SPDX-License-Identifier: ISC
# velmora-catalog's time and peak memory per bundle against the number of bundles in the folder.
#   gnuplot -e "data='catalog-growth.dat'; output='catalog-growth.png'" catalog-growth.gp
set terminal pngcairo size 800,500
set output output
set title "velmora-catalog on folders of one-type bundles"
set xlabel "bundles in the folder"
set ylabel "median time per bundle (milliseconds)"
set y2label "peak memory (MiB)"
set logscale x
set logscale y2
set ytics nomirror
set y2tics
set yrange [0:*]
set grid
set key bottom right
plot data using 1:2 with linespoints linewidth 2 title "velmora-catalog", \
     data using 1:3 with linespoints linewidth 2 title "xargs -P, one velmora per bundle", \
     data using 1:4 axes x1y2 with linespoints linewidth 2 dashtype 2 title "velmora-catalog peak memory (right)"
