#!/usr/bin/env python3
# SPDX-License-Identifier: ISC
"""Prints the benchmark's table from what scripts/bench measured, and writes the growth data.

    report.py FOLDER VELMORA

FOLDER/cases.tsv names the cases in order (name, types or bundles, target); for each,
FOLDER/NAME.*.json are hyperfine's exports of its rounds (velmora or velmora-catalog first, its
baseline second), whose times are
pooled, and FOLDER/NAME.velmora.time and FOLDER/NAME.baseline.time are /usr/bin/time -v
reports. VELMORA is the measured executable. Writes FOLDER/growth.dat and
FOLDER/catalog-growth.dat for the plots.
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
MAX_CATALOG_RATIO = 1.15
MAX_UNCHANGED_RATIO = 0.05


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
    rows, growth, catalog_growth = [], [], []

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
        elif target == "catalog":
            goal, met = f"ratio <= {MAX_CATALOG_RATIO}", ratio <= MAX_CATALOG_RATIO
        elif target == "unchanged":
            goal, met = f"ratio <= {MAX_UNCHANGED_RATIO}", ratio <= MAX_UNCHANGED_RATIO
        else:
            goal, met = "-", None

        rows.append([name, f"{velmora * 1e3:.2f} ms", f"{baseline * 1e3:.2f} ms", f"{ratio:.2f}", goal,
                     {True: "yes", False: "NO", None: "-"}[met],
                     f"{rss_velmora:.1f} MiB", f"{rss_baseline:.1f} MiB"])

        if name.startswith("growth-"):
            growth.append((int(types), velmora, baseline))
        if name.startswith("catalog-growth-"):
            catalog_growth.append((int(types), velmora, baseline, rss_velmora))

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

    print()
    print_table(["bundles", "velmora-catalog", "per bundle", "xargs per bundle", "RSS velmora-catalog"],
                [[str(bundles), f"{catalog:.3f} s", f"{catalog / bundles * 1e3:.3f} ms",
                  f"{baseline / bundles * 1e3:.3f} ms", f"{rss:.1f} MiB"]
                 for bundles, catalog, baseline, rss in catalog_growth])

    with open(folder / "catalog-growth.dat", "w") as data:
        data.write("# bundles  catalog_ms_per_bundle  xargs_ms_per_bundle  catalog_rss_mib\n")
        for bundles, catalog, baseline, rss in catalog_growth:
            data.write(f"{bundles} {catalog / bundles * 1e3:.4f} {baseline / bundles * 1e3:.4f} {rss:.2f}\n")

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
