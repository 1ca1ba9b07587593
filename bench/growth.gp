# SPDX-License-Identifier: ISC
# Time per audio type against the number of types in a module-information bundle.
#   gnuplot -e "data='growth.dat'; output='growth.png'" growth.gp
set terminal pngcairo size 800,500
set output output
set title "velmora on synthetic moduleinfo.json bundles"
set xlabel "audio types in the bundle"
set ylabel "median time per type (microseconds)"
set logscale xy
set grid
set key top right
plot data using 1:2 with linespoints linewidth 2 title "velmora", \
     data using 1:3 with linespoints linewidth 2 title "cat moduleinfo.json"
