#!/usr/bin/env python3
# SPDX-License-Identifier: ISC
"""Prints the benchmark's tables from what scripts/bench measured, each target met or not, and
writes the growth data for the plots.

    report.py FOLDER VELMORA [LABEL]

FOLDER/cases.tsv names the rows in order (name, types or bundles, targets: "-" or a
comma-separated list of the names in TARGETS); for each, FOLDER/NAME.*.json are hyperfine's
exports of its rounds (velmora or velmora-catalog first, its baseline second), whose times are
pooled, FOLDER/NAME.velmora.time and FOLDER/NAME.baseline.time are /usr/bin/time -v reports, and
FOLDER/NAME.catalog-bytes the size of the catalog file of an unchanged run. FOLDER/sweep.tsv
names the sweep's rows (bundles, jobs, processors, targets), each with the exports
FOLDER/sweep-BUNDLES-JOBS.*.json (the bare run, --json --output, xargs), the processor time of
its xargs runs (FOLDER/sweep-BUNDLES-JOBS.cpu, user and system seconds a line) and the peak
memory of each catalog run (.bare.time, .json.time). FOLDER/large.tsv lists the widths of the
large-document runs (FOLDER/large-JOBS.*.json), and FOLDER/memory.txt holds lines to print as
they are. VELMORA is the measured executable, LABEL the name to show it by. Writes
FOLDER/growth.dat and FOLDER/catalog-growth.dat.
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
MAX_UNCHANGED_RSS_PER_CATALOG = 2
MAX_PACKAGE_RATIO = 1.10
MAX_FLOOR_RATIO = 1.3
MAX_ONE_JOB_RATIO = 1.10

MIB = 1024 * 1024


def row_target(name, ratio, rss, catalog_mib):
    """(what the target asks, whether it is met) for a row of the main table."""
    if name == "ratio":
        return f"ratio <= {MAX_RATIO}", ratio <= MAX_RATIO
    if name == "rss":
        return f"RSS <= {MAX_RSS_MIB} MiB", rss <= MAX_RSS_MIB
    if name == "catalog":
        return f"ratio <= {MAX_CATALOG_RATIO}", ratio <= MAX_CATALOG_RATIO
    if name == "unchanged":
        return f"ratio <= {MAX_UNCHANGED_RATIO}", ratio <= MAX_UNCHANGED_RATIO
    if name == "unchanged-memory":
        limit = MAX_UNCHANGED_RSS_PER_CATALOG * catalog_mib
        return f"RSS <= {MAX_UNCHANGED_RSS_PER_CATALOG} x catalog = {limit:.1f} MiB", rss <= limit
    if name == "package":
        return f"ratio <= {MAX_PACKAGE_RATIO}", ratio <= MAX_PACKAGE_RATIO
    raise SystemExit(f"report.py: no target {name}")


def sweep_target(name, json_to_floor, json_to_xargs):
    if name == "floor":
        return f"json/floor <= {MAX_FLOOR_RATIO}", json_to_floor <= MAX_FLOOR_RATIO
    if name == "one-job":
        return f"json/xargs <= {MAX_ONE_JOB_RATIO}", json_to_xargs <= MAX_ONE_JOB_RATIO
    raise SystemExit(f"report.py: no target {name}")


def medians(folder, name, commands=2):
    rounds = [json.loads(path.read_text())["results"] for path in sorted(folder.glob(f"{name}.*.json"))]
    return [statistics.median(time for results in rounds for time in results[command]["times"])
            for command in range(commands)]


def peak_rss_mib(path):
    kbytes = re.search(r"Maximum resident set size \(kbytes\): (\d+)", path.read_text()).group(1)
    return int(kbytes) / 1024


def cpu_model():
    for line in pathlib.Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return "unknown"


def read_tsv(path):
    return [line.split("\t") for line in path.read_text().splitlines()] if path.exists() else []


def cells(goals):
    """The target and met? cells of a row with these (target, met) pairs."""
    if not goals:
        return "-", "-"
    return "; ".join(goal for goal, _ in goals), ", ".join("yes" if met else "NO" for _, met in goals)


def main():
    folder, velmora_file = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    label = sys.argv[3] if len(sys.argv) > 3 else str(velmora_file)
    rows, growth, catalog_growth, judged = [], [], [], []

    for name, units, targets in read_tsv(folder / "cases.tsv"):
        velmora, baseline = medians(folder, name)
        rss_velmora = peak_rss_mib(folder / f"{name}.velmora.time")
        rss_baseline = peak_rss_mib(folder / f"{name}.baseline.time")
        ratio = velmora / baseline
        catalog_file = folder / f"{name}.catalog-bytes"
        catalog_mib = int(catalog_file.read_text()) / MIB if catalog_file.exists() else 0
        goals = [row_target(target, ratio, rss_velmora, catalog_mib) for target in targets.split(",") if target != "-"]
        goal, met = cells(goals)
        judged += [(name, *entry) for entry in goals]

        rows.append([name, f"{velmora * 1e3:.2f} ms", f"{baseline * 1e3:.2f} ms", f"{ratio:.2f}", goal, met,
                     f"{rss_velmora:.1f} MiB", f"{rss_baseline:.1f} MiB"])

        if name.startswith("growth-"):
            growth.append((int(units), velmora, baseline))
        if name.startswith("catalog-growth-"):
            catalog_growth.append((int(units), velmora, baseline, rss_velmora))

    print(f"date: {datetime.datetime.now().astimezone():%Y-%m-%d %H:%M:%S %z}")
    print(f"machine: {len(os.sched_getaffinity(0))} processors, {cpu_model()}, "
          "load average {:.2f} {:.2f} {:.2f} (1, 5, 15 min)".format(*os.getloadavg()))
    built = datetime.datetime.fromtimestamp(velmora_file.stat().st_mtime).astimezone()
    digest = hashlib.sha256(velmora_file.read_bytes()).hexdigest()[:12]
    print(f"velmora: {label} of {built:%Y-%m-%d %H:%M:%S}, sha256 {digest}")

    if rows:
        print()
        print_table(["case", "velmora", "baseline", "ratio", "target", "met?", "RSS velmora", "RSS baseline"], rows)

    if growth:
        print()
        print_table(["types", "velmora", "per type", "baseline per type"],
                    [[str(types), f"{velmora * 1e3:.2f} ms", f"{velmora / types * 1e6:.1f} us",
                      f"{baseline / types * 1e6:.2f} us"] for types, velmora, baseline in growth])

    if catalog_growth:
        print()
        print_table(["bundles", "velmora-catalog", "per bundle", "xargs per bundle", "RSS velmora-catalog"],
                    [[str(bundles), f"{catalog:.3f} s", f"{catalog / bundles * 1e3:.3f} ms",
                      f"{baseline / bundles * 1e3:.3f} ms", f"{rss:.1f} MiB"]
                     for bundles, catalog, baseline, rss in catalog_growth])

    if (folder / "memory.txt").exists():
        print()
        print((folder / "memory.txt").read_text(), end="")

    sweep = []
    for bundles, jobs, processors, targets in read_tsv(folder / "sweep.tsv"):
        name = f"sweep-{bundles}-{jobs}"
        bare, json_output, xargs = medians(folder, name, 3)
        cpu = statistics.median(sum(map(float, line.split()))
                                for line in (folder / f"{name}.cpu").read_text().splitlines() if line.strip())
        # A floor below the clock's resolution reads as no floor at all: every ratio to it infinite.
        floor = cpu / min(int(jobs), int(processors)) or sys.float_info.min
        goals = [sweep_target(target, json_output / floor, json_output / xargs)
                 for target in targets.split(",") if target != "-"]
        goal, met = cells(goals)
        judged += [(name, *entry) for entry in goals]
        sweep.append([bundles, jobs, f"{bare * 1e3:.1f} ms", f"{json_output * 1e3:.1f} ms", f"{xargs * 1e3:.1f} ms",
                      f"{floor * 1e3:.1f} ms", f"{bare / floor:.2f}", f"{json_output / floor:.2f}",
                      f"{json_output / xargs:.2f}", goal, met,
                      f"{peak_rss_mib(folder / f'{name}.bare.time'):.1f} MiB",
                      f"{peak_rss_mib(folder / f'{name}.json.time'):.1f} MiB"])
    if sweep:
        print()
        print("The catalog at each width: bare (no --json, no --output) and --json --output, against xargs -P at the")
        print("same width and the CPU floor (the scans' own processor time divided by the scans that can run at once).")
        print_table(["bundles", "jobs", "bare", "json+output", "xargs", "cpu floor", "bare/floor", "json/floor",
                     "json/xargs", "target", "met?", "RSS bare", "RSS json+output"], sweep)

    large = read_tsv(folder / "large.tsv")
    if large:
        print()
    for (jobs,) in large:
        print(f"12 bundles x 5,000 types, --jobs {jobs}: {medians(folder, f'large-{jobs}', 1)[0] * 1e3:.1f} ms")

    print()
    missed = [f"{name} ({goal})" for name, goal, met in judged if not met]
    print(f"targets: {len(judged) - len(missed)} of {len(judged)} met" + (f"; missed: {', '.join(missed)}" if missed else ""))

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
