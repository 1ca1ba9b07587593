#!/usr/bin/env python3
"""Prints the benchmark's table from what scripts/bench measured, and writes the growth data.

    report.py FOLDER VELMORA

FOLDER/cases.tsv names the cases in order (name, types, target); for each, FOLDER/NAME.*.json
are hyperfine's exports of its rounds (velmora first, its baseline second), whose times are
pooled, and FOLDER/NAME.velmora.time and FOLDER/NAME.baseline.time are /usr/bin/time -v
reports. VELMORA is the measured executable. Writes FOLDER/growth.dat for the plot.
"""

import datetime
import hashlib
import json
import os
import pathlib
import re
import statistics
import sys

MAX_RATIO = 1.25
MAX_RSS_MIB = 16


def medians(folder, name):
    rounds = [json.loads(path.read_text())["results"] for path in sorted(folder.glob(f"{name}.*.json"))]
    return [statistics.median(time for results in rounds for time in results[command]["times"])
            for command in (0, 1)]


def peak_rss_mib(path):
    kbytes = re.search(r"Maximum resident set size \(kbytes\): (\d+)", path.read_text()).group(1)
    return int(kbytes) / 1024


def cpu_model():
    for line in pathlib.Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return "unknown"


def main():
    folder, velmora_file = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    rows, growth = [], []

    for line in (folder / "cases.tsv").read_text().splitlines():
        name, types, target = line.split("\t")
        velmora, baseline = medians(folder, name)
        rss_velmora = peak_rss_mib(folder / f"{name}.velmora.time")
        rss_baseline = peak_rss_mib(folder / f"{name}.baseline.time")
        ratio = velmora / baseline

        if target == "ratio":
            goal, met = f"ratio <= {MAX_RATIO}", ratio <= MAX_RATIO
        elif target == "rss":
            goal, met = f"RSS <= {MAX_RSS_MIB} MiB", rss_velmora <= MAX_RSS_MIB
        else:
            goal, met = "-", None

        rows.append([name, f"{velmora * 1e3:.2f} ms", f"{baseline * 1e3:.2f} ms", f"{ratio:.2f}", goal,
                     {True: "yes", False: "NO", None: "-"}[met],
                     f"{rss_velmora:.1f} MiB", f"{rss_baseline:.1f} MiB"])

        if name.startswith("growth-"):
            growth.append((int(types), velmora, baseline))

    print(f"date: {datetime.datetime.now().astimezone():%Y-%m-%d %H:%M:%S %z}")
    print(f"machine: {len(os.sched_getaffinity(0))} processors, {cpu_model()}, "
          "load average {:.2f} {:.2f} {:.2f} (1, 5, 15 min)".format(*os.getloadavg()))
    built = datetime.datetime.fromtimestamp(velmora_file.stat().st_mtime).astimezone()
    digest = hashlib.sha256(velmora_file.read_bytes()).hexdigest()[:12]
    print(f"velmora: build/velmora of {built:%Y-%m-%d %H:%M:%S}, sha256 {digest}")
    print()
    print_table(["case", "velmora", "baseline", "ratio", "target", "met?", "RSS velmora", "RSS baseline"], rows)

    print()
    print_table(["types", "velmora", "per type", "baseline per type"],
                [[str(types), f"{velmora * 1e3:.2f} ms", f"{velmora / types * 1e6:.1f} us",
                  f"{baseline / types * 1e6:.2f} us"] for types, velmora, baseline in growth])

    with open(folder / "growth.dat", "w") as data:
        data.write("# types  velmora_us_per_type  baseline_us_per_type\n")
        for types, velmora, baseline in growth:
            data.write(f"{types} {velmora / types * 1e6:.4f} {baseline / types * 1e6:.4f}\n")


def print_table(header, rows):
    widths = [max(len(row[column]) for row in [header] + rows) for column in range(len(header))]
    for row in [header, ["-" * width for width in widths]] + rows:
        print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())


if __name__ == "__main__":
    main()
