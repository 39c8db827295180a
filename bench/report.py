#!/usr/bin/python3
"""Writes bench/RESULTS.md and its plot from what scripts/bench measured.

Inputs, in the --data folder: roads.out and factory.out (Google Benchmark's JSON, repetitions
in random order), scaling.out (velk_spool_scaling's CSV), instructions.txt (one line per road: road,
measured function, instructions collected, calls) and the callgrind output of each road.
"""

import argparse
import csv
import json
import os
import platform
import re
import statistics
import subprocess
import sys

import matplotlib
import matplotlib.ticker

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

NS_PER_UNIT = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

# (label, library run, bare run, what the bare run does)
TIMED_ROADS = [
    ("pre-boot message, 10 B detail", "PreBoot/library/10", "PreBoot/bare/10",
     "getuid + open/flock/write/flock/close of the same record"),
    ("pre-boot message, 700 B detail", "PreBoot/library/700", "PreBoot/bare/700", "same"),
    ("pre-boot message, 4095 B detail", "PreBoot/library/4095", "PreBoot/bare/4095", "same"),
    ("after-boot message, 10 B detail", "AfterBoot/library/10", "AfterBoot/bare/10",
     "lookup of \"velk\" + one one-way send of the same parcel, built beforehand"),
    ("after-boot message, 700 B detail", "AfterBoot/library/700", "AfterBoot/bare/700", "same"),
    ("dropped `velk_log_write` line", "DroppedLine/library", "DroppedLine/bare",
     "an empty call with the same arguments"),
    ("written `velk_log_write` line", "WrittenLine/library", "WrittenLine/bare",
     "`vsnprintf` + `__android_log_write` of the same line"),
    ("factory refusal", "FactoryRefusal/library", "FactoryRefusal/bare", "an empty call"),
    ("`velk_verify_args`", "VerifyArgs/library", "VerifyArgs/bare", "an empty call"),
    ("host stand-in: one property read (not the library's)", "PropertyRead/host",
     "PropertyRead/bare", "an empty call"),
]

# (label, library road, bare road, target instructions per call or None)
COUNTED_ROADS = [
    ("pre-boot message, 10 B detail", "preboot-10", "preboot-bare-10", 900),
    ("pre-boot message, 700 B detail", "preboot-700", "preboot-bare-700", None),
    ("pre-boot message, 4095 B detail", "preboot-4095", "preboot-bare-4095", None),
    ("after-boot message, 10 B detail", "afterboot-10", "afterboot-bare-10", 4500),
    ("after-boot message, 700 B detail", "afterboot-700", "afterboot-bare-700", 12000),
    ("factory refusal", "factory", "empty-call", 54),
    ("dropped `velk_log_write` line", "dropped-line", "empty-call", 25),
    ("written `velk_log_write` line", "written-line", "written-line-bare", None),
    ("`velk_verify_args`", "verify-args", "empty-call", 222),
    ("host stand-in: one property read (not the library's)", "property-read", "empty-call",
     None),
]

# Where a road's instructions go: (label, function names whose inclusive counts are added; a
# name ending in * stands for every name that starts so).
CHECK_SERVICE = "(anonymous namespace)::HostServiceManager::checkService(*"
BREAKDOWN = {
    "preboot-10": [
        ("heap buffer of the spool record (`malloc` + `free`)", ["malloc", "free"]),
        ("property read `sys.boot_completed` (host stand-in)", ["__system_property_get"]),
        ("system-call wrappers of the spool file (open, flock, write, close)",
         ["open", "open64", "flock", "write", "close"]),
        ("caller policy (`getuid`, the whitelist)", ["check_libvelk_policy"]),
        ("dropped debug lines of the library", ["libvelk_log_write"]),
    ],
    "afterboot-10": [
        ("service lookup per message (`Connection::bindService`)",
         ["velk::Connection::bindService()"]),
        ("of which the service manager's `checkService`", [CHECK_SERVICE]),
        ("property read `sys.boot_completed` (host stand-in)", ["__system_property_get"]),
        ("UTF-16 conversion of feature and detail", ["android::String16::String16(char const*, unsigned long)"]),
        ("proxy: parcel building and the send (`BpVelkService::SendMessage`)",
         ["velk::BpVelkService::SendMessage(*"]),
        ("connection released (`~Connection`)", ["velk::Connection::~Connection()"]),
    ],
    "afterboot-700": [
        ("service lookup per message (`Connection::bindService`)",
         ["velk::Connection::bindService()"]),
        ("UTF-16 conversion of feature and detail", ["android::String16::String16(char const*, unsigned long)"]),
        ("cut search at the detail's bound (`whole_characters`)", ["velk::whole_characters(*"]),
        ("proxy: parcel building and the send (`BpVelkService::SendMessage`)",
         ["velk::BpVelkService::SendMessage(*"]),
    ],
    "afterboot-bare-10": [
        ("the service manager's `checkService`", [CHECK_SERVICE]),
    ],
}


def fail(message):
    print(f"report: {message}", file=sys.stderr)
    sys.exit(1)


def timed_runs(paths):
    """Real time in ns of every repetition of every benchmark, and the first run's context."""
    runs = {}
    context = None
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        context = context or data.get("context", {})
        for run in data["benchmarks"]:
            if run.get("run_type") != "iteration":
                continue
            if run.get("error_occurred"):
                fail(f"{run['run_name']}: {run.get('error_message')}")
            ns = run["real_time"] * NS_PER_UNIT[run["time_unit"]]
            runs.setdefault(run["run_name"], []).append(ns)
    return runs, context


def format_ns(ns):
    if ns >= 1e6:
        return f"{ns / 1e6:.2f} ms"
    if ns >= 1e3:
        return f"{ns / 1e3:.2f} µs"
    return f"{ns:.1f} ns"


def read_instructions(path):
    counts = {}
    with open(path) as f:
        for line in f:
            road, function, collected, calls = line.split()
            counts[road] = (function, int(collected) / int(calls), int(calls))
    return counts


ANNOTATE_LINE = re.compile(r"^\s*([\d,]+) \(\s*[\d.]+%\)\s+(\S+?):(.*?)(?: \[(.+)\])?$")


def inclusive_counts(callgrind_file):
    """Inclusive instructions of each function of a callgrind run, by function name."""
    text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100",
                           callgrind_file], check=True, capture_output=True, text=True).stdout
    counts = {}
    for line in text.splitlines():
        match = ANNOTATE_LINE.match(line)
        # A function can stand on several lines, one per source file that its code comes
        # from (headers inlined into it); the largest is the whole function.
        if not match:
            continue
        name = match.group(3)
        counts[name] = max(counts.get(name, 0), int(match.group(1).replace(",", "")))
    return counts


def breakdown(data_dir, road, calls):
    counts = inclusive_counts(os.path.join(data_dir, f"callgrind.{road}"))
    rows = []
    for label, names in BREAKDOWN[road]:
        total = sum(count for name, count in counts.items() if any(
            name.startswith(n[:-1]) if n.endswith("*") else name == n for n in names))
        rows.append((label, total / calls))
    return rows


def machine(context, data_dir):
    def first_line(command):
        try:
            return subprocess.run(command, check=True, capture_output=True,
                                  text=True).stdout.splitlines()[0].strip()
        except (OSError, subprocess.CalledProcessError, IndexError):
            return "unknown"

    model = "unknown"
    memory = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal"):
                memory = f"{int(line.split()[1]) / 1024 / 1024:.1f} GiB"
                break
    device_root = os.path.join(os.path.dirname(os.path.abspath(data_dir)), "host", "device")
    filesystem = first_line(["stat", "-f", "-c", "%T", device_root])
    loads = context.get("load_avg", [])
    return [
        ("CPU", f"{model}, {context.get('num_cpus', os.cpu_count())} CPUs as seen by the "
                f"process, {context.get('mhz_per_cpu', '?')} MHz"),
        ("memory", memory),
        ("system", f"{platform.system()} {platform.release()} ({platform.machine()})"),
        ("compiler", first_line(["g++", "--version"]) + ", `host` preset (RelWithDebInfo)"),
        ("Google Benchmark", first_line(["dpkg-query", "-W", "-f=${Version}",
                                         "libbenchmark-dev"])
         + f" (its own build: {context.get('library_build_type', '?')})"),
        ("valgrind", first_line(["valgrind", "--version"])),
        ("file system of the emulated device (spool, log)", filesystem),
        ("load average when the timed runs started",
         ", ".join(f"{load:.2f}" for load in loads) if loads else "unknown"),
        ("commit", first_line(["git", "rev-parse", "--short", "HEAD"])),
    ]


def read_scaling(path):
    rates = {}
    with open(path) as f:
        for row in csv.DictReader(f):
            rate = float(row["records_per_second"])
            if rate < 0:
                fail(f"a spool round of {row['writers']} writers failed")
            rates.setdefault(int(row["writers"]), {}).setdefault(row["mode"], []).append(rate)
    return rates


def plot_scaling(rates, path):
    writers = sorted(rates)
    positions = range(len(writers))
    width = 0.38
    figure, axes = plt.subplots(figsize=(8, 5), dpi=100)
    for offset, mode, colour in ((-width / 2, "library", "#1f77b4"),
                                 (width / 2, "bare", "#bbbbbb")):
        medians = [statistics.median(rates[w][mode]) for w in writers]
        low = [m - min(rates[w][mode]) for m, w in zip(medians, writers)]
        high = [max(rates[w][mode]) - m for m, w in zip(medians, writers)]
        label = "libvelk (velk_send_message)" if mode == "library" else \
            "bare getuid + open/flock/write/flock/close"
        axes.bar([p + offset for p in positions], medians, width, yerr=[low, high],
                 capsize=3, label=label, color=colour, edgecolor="black", linewidth=0.5)
    axes.set_xticks(list(positions), [str(w) for w in writers])
    axes.set_xlabel("writer processes at once")
    axes.set_ylabel("records per second, all writers (median of rounds)")
    axes.set_title("Pre-boot spool throughput, 10 B detail (bars: min to max of rounds)")
    axes.yaxis.set_major_formatter(matplotlib.ticker.StrMethodFormatter("{x:,.0f}"))
    axes.legend(loc="upper center", bbox_to_anchor=(0.5, -0.14), ncol=2, frameon=False)
    axes.grid(axis="y", linewidth=0.3)
    figure.tight_layout()
    # No creation date or software version in the file: the same figures give the same PNG.
    figure.savefig(path, metadata={"Software": None})
    plt.close(figure)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--data", required=True)
    parser.add_argument("--report", required=True)
    parser.add_argument("--plot", required=True)
    args = parser.parse_args()
    data = args.data

    runs, context = timed_runs([os.path.join(data, "roads.out"),
                                os.path.join(data, "factory.out")])
    counts = read_instructions(os.path.join(data, "instructions.txt"))
    rates = read_scaling(os.path.join(data, "scaling.out"))
    plot_scaling(rates, args.plot)

    out = []
    out.append("# Benchmark results\n")
    out.append("Written by `bash scripts/bench`; do not edit. Every figure of the library stands "
               "beside its bare baseline measured in the same run, and the ratios are what to "
               "read: these machines are shared, so absolute times move from run to run. "
               "Instruction counts come from callgrind and do not.\n")

    out.append("## Machine\n")
    out.append("| | |\n|---|---|")
    for name, value in machine(context, data):
        out.append(f"| {name} | {value} |")
    out.append("")

    out.append("## Time per call: medians and ratios\n")
    reps = min(len(v) for v in runs.values())
    out.append(f"Google Benchmark, {reps} repetitions of each run in random order, real time, "
               "median. Ratio: library ÷ baseline (1.00 = no cost beyond the baseline's). "
               "Pre-boot runs are one process as UID 1203 on the emulated device's spool file; "
               "after-boot runs send to a `velk-service` in another process over the host "
               "transport.\n")
    out.append("| road | library | baseline | ratio | baseline is |")
    out.append("|---|---:|---:|---:|---|")
    for label, library, bare, what in TIMED_ROADS:
        if library not in runs or bare not in runs:
            fail(f"no timing of {library} or {bare}")
        lib = statistics.median(runs[library])
        base = statistics.median(runs[bare])
        out.append(f"| {label} | {format_ns(lib)} | {format_ns(base)} | {lib / base:.2f} | "
                   f"{what} |")
    out.append("")

    out.append("## Spool throughput against the number of writers\n")
    rounds = min(len(m) for w in rates.values() for m in w.values())
    out.append(f"N processes append 10 B-detail records at once for 0.5 s, {rounds} rounds of "
               "library and bare in turn; records per second of all N together, median of the "
               "rounds. Every round checks that the spool holds every record counted, whole. "
               "Ratio: library ÷ bare (1.00 = the same throughput).\n")
    out.append("![spool throughput](spool_scaling.png)\n")
    out.append("| writers | library records/s | bare records/s | ratio |")
    out.append("|---:|---:|---:|---:|")
    for writers in sorted(rates):
        lib = statistics.median(rates[writers]["library"])
        base = statistics.median(rates[writers]["bare"])
        out.append(f"| {writers} | {lib:,.0f} | {base:,.0f} | {lib / base:.2f} |")
    out.append("")

    out.append("## Instructions per call (callgrind)\n")
    calls = min(c for _, _, c in counts.values())
    out.append(f"Steady state: each road warmed up, then {calls} calls counted, only inside the "
               "measured function (the library's entry point, or the baseline's function), "
               "everything it calls included; user-space instructions only, the kernel's work "
               "in system calls is not counted.\n")
    out.append("| road | library | baseline | target | |")
    out.append("|---|---:|---:|---:|---|")
    for label, library, bare, target in COUNTED_ROADS:
        if library not in counts or bare not in counts:
            fail(f"no instruction count of {library} or {bare}")
        lib = counts[library][1]
        base = counts[bare][1]
        verdict = "" if target is None else ("met" if lib <= target else "**over**")
        target_text = "" if target is None else f"≤ {target:,}"
        out.append(f"| {label} | {lib:,.0f} | {base:,.0f} | {target_text} | {verdict} |")
    out.append("")
    out.append("Baselines: the pre-boot one is `bench::bare_spool_append` (getuid and the five "
               "calls on the spool file), the after-boot one `bench::BareSend::send` (lookup "
               "and send of a parcel built beforehand), the small roads' an empty call "
               "(`bench::empty_call`), the written line's `bench::bare_log_line`.\n")

    out.append("## Where the instructions go, and the floors\n")
    for road, title in (("preboot-10", "Pre-boot message, 10 B detail"),
                        ("afterboot-10", "After-boot message, 10 B detail"),
                        ("afterboot-700", "After-boot message, 700 B detail")):
        total = counts[road][1]
        out.append(f"**{title}**: {total:,.0f} instructions per call, of which\n")
        out.append("| part | instructions per call | share |")
        out.append("|---|---:|---:|")
        for label, part in breakdown(data, road, counts[road][2]):
            out.append(f"| {label} | {part:,.0f} | {part / total:.0%} |")
        out.append("")
    pre = dict(breakdown(data, "preboot-10", counts["preboot-10"][2]))
    after = dict(breakdown(data, "afterboot-10", counts["afterboot-10"][2]))
    bare = dict(breakdown(data, "afterboot-bare-10", counts["afterboot-bare-10"][2]))
    alloc = pre["heap buffer of the spool record (`malloc` + `free`)"]
    lookup = after["service lookup per message (`Connection::bindService`)"]
    release = after["connection released (`~Connection`)"]
    bare_lookup = bare["the service manager's `checkService`"]
    out.append(
        "The floors that the library's own algorithm sets:\n\n"
        f"- **The spool record's heap buffer.** Each pre-boot message sizes its record from the "
        f"fields' lengths and allocates it once: {alloc:,.0f} instructions of the "
        f"{counts['preboot-10'][1]:,.0f} (`malloc` + `free`). The bare baseline writes a record "
        "that it built beforehand, so this part of the gap stays whatever the tuning. "
        "`tests/allocation_test.cpp` checks that it is the message's only heap block.\n"
        f"- **The lookup per message.** Each after-boot message looks the service up and lets "
        f"it go again: {lookup:,.0f} + {release:,.0f} instructions of the "
        f"{counts['afterboot-10'][1]:,.0f}. The bare baseline makes the same lookup: "
        f"`checkService` is {bare_lookup:,.0f} of its {counts['afterboot-bare-10'][1]:,.0f}.\n"
        "- The property reads (`sys.boot_completed` per message, the factory flag once per "
        "process) are the host store's cost, not the library's.\n")
    with open(args.report, "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
