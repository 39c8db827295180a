#!/usr/bin/python3
"""Writes bench/RESULTS.md and its plots from what scripts/bench measured.

Inputs, in the --data folder: routes.out, factory.out and per-process.out (the pairs' CSV of
bench::run_pairs), scaling-spool.out and scaling-service.out (velk_scaling's CSV of each
route), instructions.txt (one line per route: route, measured function, instructions collected,
calls) and the callgrind output of each route, properties.out (getprop's listing of the device the last route ran on) and loadavg.txt; routes.err,
where velk_benchmark says how the after-boot regimes found the service, is read when present.
"""

import argparse
import csv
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

# The message routes, each beside two baselines: (label, detail size, pair prefix).
MESSAGE_ROUTES = [
    ("pre-boot message, 10 B detail", "PreBoot", 10),
    ("pre-boot message, 700 B detail", "PreBoot", 700),
    ("pre-boot message, 4095 B detail", "PreBoot", 4095),
    ("after-boot message, 10 B detail", "AfterBoot", 10),
    ("after-boot message, 700 B detail", "AfterBoot", 700),
]
# The after-boot send regimes, as velk_benchmark names them, with what makes each.
REGIMES = [
    ("paced", "after each send, until the service has read it, then a 20 µs busy wait"),
    ("idle", "after each send, until the service has read it, then the sender sleeps 1 ms, "
             "again until every thread of the service sleeps"),
    ("back-to-back", "32 sends without a pause, timed together; the queue drained between "
                     "batches"),
]
# The headline regime: a process sends one message now and then, and the service slept before.
HEADLINE_REGIME = "idle"

# The other routes: (label, pair, what the baseline does)
TIMED_ROUTES = [
    ("dropped `velk_log_write` line", "DroppedLine", "an empty call with the same arguments"),
    ("written `velk_log_write` line", "WrittenLine",
     "`vsnprintf` + `__android_log_write` of the same line"),
    ("factory refusal", "FactoryRefusal", "an empty call"),
    ("`velk_verify_args`", "VerifyArgs", "an empty call"),
    ("host stand-in: one property read (not the library's)", "PropertyRead", "an empty call"),
]

# (label, library route, bare route, target instructions per call for the whole call, and for
# libvelk.so's own code, each or None)
COUNTED_ROUTES = [
    # 1,050 while every message made 4-5 calls of the log writer for lines that it then dropped
    # (about 95 instructions), and counted the value's digits before writing them.
    ("pre-boot message, 10 B detail", "preboot-10", "preboot-bare-10", 960, 250),
    ("pre-boot message, 700 B detail", "preboot-700", "preboot-bare-700", None, None),
    ("pre-boot message, 4095 B detail", "preboot-4095", "preboot-bare-4095", None, None),
    # 4,500 before those dropped lines cost no call and the feature's cut search its loop.
    ("after-boot message, 10 B detail", "afterboot-10", "afterboot-bare-10", 3600, 450),
    # 12,000 before the host's property read found the name's context as a device does, and
    # before String16 kept every string on the heap as Android 9's does (an allocation and a
    # free for each of the two strings).
    ("after-boot message, 700 B detail", "afterboot-700", "afterboot-bare-700", 12400, None),
    ("factory refusal", "factory", "empty-call", 54, None),
    ("dropped `velk_log_write` line", "dropped-line", "empty-call", 25, None),
    ("written `velk_log_write` line", "written-line", "written-line-bare", None, None),
    ("`velk_verify_args`", "verify-args", "empty-call", 222, None),
    ("host stand-in: one property read (not the library's)", "property-read", "empty-call",
     None, None),
]

# The whole-job baseline of each message route under callgrind: everything that the library
# must do for the message, through the same stand-ins, without libvelk.
WHOLE_JOB_ROUTES = {
    "preboot-10": "preboot-whole-10",
    "preboot-700": "preboot-whole-700",
    "preboot-4095": "preboot-whole-4095",
    "afterboot-10": "afterboot-whole-10",
    "afterboot-700": "afterboot-whole-700",
}

# Where a route's instructions go: (label, function names whose inclusive counts are added; a
# name ending in * stands for every name that starts so).
CHECK_SERVICE = "(anonymous namespace)::HostServiceManager::checkService(*"
BREAKDOWN = {
    "preboot-10": [
        ("heap buffer of the spool record (`malloc` + `free`)", ["malloc", "free"]),
        ("property read `sys.boot_completed` (host stand-in)", ["__system_property_get"]),
        ("system-call wrappers of the spool file (open, flock, lseek, fallocate, write, close)",
         ["open", "open64", "flock", "lseek", "lseek64", "fallocate", "fallocate64", "write",
          "close"]),
        ("caller policy (`getuid`, the whitelist)", ["check_libvelk_policy"]),
    ],
    "afterboot-10": [
        ("service lookup per message (`Connection::bindService`)",
         ["velk::Connection::bindService()"]),
        ("of which the service manager's `checkService`", [CHECK_SERVICE]),
        ("property read `sys.boot_completed` (host stand-in)", ["__system_property_get"]),
        ("UTF-16 conversion of feature and detail",
         ["android::String16::String16(char const*, unsigned long)"]),
        ("proxy: parcel building and the send (`BpVelkService::SendMessage`)",
         ["velk::BpVelkService::SendMessage(*"]),
        ("connection released (`~Connection`)", ["velk::Connection::~Connection()"]),
    ],
    "afterboot-700": [
        ("service lookup per message (`Connection::bindService`)",
         ["velk::Connection::bindService()"]),
        ("UTF-16 conversion of feature and detail",
         ["android::String16::String16(char const*, unsigned long)"]),
        ("cut search at the detail's bound (`whole_character_length`)",
         ["velk::whole_character_length(*"]),
        ("proxy: parcel building and the send (`BpVelkService::SendMessage`)",
         ["velk::BpVelkService::SendMessage(*"]),
    ],
    "afterboot-bare-10": [
        ("the service manager's `checkService`", [CHECK_SERVICE]),
    ],
}

# The properties that the benchmarks set for the state of a route, not the device's population.
STATE_PROPERTIES = {"sys.boot_completed", "ro.factory.factory_binary"}


def fail(message):
    print(f"report: {message}", file=sys.stderr)
    sys.exit(1)


def read_pairs(paths):
    """The repetitions of every pair: {name: [row, ...]}, with times and counts as numbers."""
    pairs = {}
    for path in paths:
        with open(path) as f:
            for row in csv.DictReader(f):
                for key in ("library_ns", "baseline_ns"):
                    row[key] = float(row[key])
                for key in ("library_calls", "baseline_calls", "rejected_runs", "library_lost",
                            "baseline_lost"):
                    row[key] = int(row[key])
                pairs.setdefault(row["name"], []).append(row)
    return pairs


def summary(rows):
    """Median library and baseline times, and the median, min and max of the pairs' ratios."""
    ratios = [row["library_ns"] / row["baseline_ns"] for row in rows]
    return (statistics.median(row["library_ns"] for row in rows),
            statistics.median(row["baseline_ns"] for row in rows),
            statistics.median(ratios), min(ratios), max(ratios))


def rejections(rows):
    rejected = sum(row["rejected_runs"] for row in rows)
    lost = sum(row["library_lost"] + row["baseline_lost"] for row in rows)
    return f"{rejected} ({lost:,} sends)" if rejected else "0"


def format_ns(ns):
    if ns >= 1e6:
        return f"{ns / 1e6:.2f} ms"
    if ns >= 1e3:
        return f"{ns / 1e3:.2f} µs"
    return f"{ns:.1f} ns"


def format_ratio(median, low, high):
    return f"{median:.2f} | {low:.2f}–{high:.2f}"


def message_pairs(prefix, detail):
    """The pairs of one message route: [(regime or None, baseline kind, pair name)]."""
    regimes = [None] if prefix == "PreBoot" else [name for name, _ in REGIMES]
    pairs = []
    for regime in regimes:
        suffix = "" if regime is None else f"/{regime}"
        pairs.append((regime, "minimal", f"{prefix}/{detail}{suffix}"))
        pairs.append((regime, "whole job", f"{prefix}Whole/{detail}{suffix}"))
    return pairs


def regime_notes(path):
    """What velk_benchmark said about the regimes on standard error: the service's time to
    sleep after a read, and per regime how often it was found asleep."""
    notes = {"sleep": None, "asleep": {}}
    if not os.path.exists(path):
        return notes
    with open(path) as f:
        for line in f:
            match = re.search(r"service asleep after a read: median (\d+) ns, 90th percentile "
                              r"(\d+) ns, longest (\d+) ns, of (\d+) sends; a look takes "
                              r"(\d+) ns", line)
            if match:
                notes["sleep"] = [int(group) for group in match.groups()]
            match = re.search(r"regime (\S+): service asleep (\d+) of (\d+) looks", line)
            if match:
                notes["asleep"][match.group(1)] = (int(match.group(2)), int(match.group(3)))
    return notes


def cpuidle():
    try:
        with open("/sys/devices/system/cpu/cpuidle/current_driver") as f:
            return f.read().strip()
    except OSError:
        return None


def time_per_call_section(timed, data_dir):
    """The "Time per call" section: every route beside its baselines, after boot per regime."""
    out = ["## Time per call: ratios of paired repetitions\n"]
    reps = min(len(rows) for rows in timed.values())
    some = timed["PreBoot/10"][0]
    counts = {regime: timed[f"AfterBoot/10/{regime}"][0]["library_calls"]
              for regime, _ in REGIMES}
    notes = regime_notes(os.path.join(data_dir, "routes.err"))
    out.append(
        f"{reps} repetitions. In each, the library and its baseline take turns in slices "
        "(library then baseline, then baseline then library, and so on; the other way round in "
        "every other repetition), so that a slow moment of the machine falls on both. A "
        "slice's figure is its mean time per call, a side's the median of its slices, timed "
        "with a monotonic clock. Times: medians over the repetitions. Ratio: library ÷ "
        "baseline of each repetition (1.00 = no cost beyond the baseline's): the median and "
        "the lowest to highest. Every message route runs twice, beside each of its two "
        "baselines, each pair with its own library side.\n")
    out.append(
        "**The baselines.** The *minimal* one does only what the route cannot do without, "
        "with everything else done beforehand: before boot `bench::bare_spool_append`, "
        "`getuid` and open, flock, the reservation (lseek + fallocate), write, flock and close "
        "of a record built once; after boot `bench::BareSend::send`, the lookup of \"velk\" "
        "(`defaultServiceManager` + `checkService`) and one one-way transaction of a parcel "
        "built once. The *whole job* does all that the library must do for each message, "
        "through the same host stand-ins, without libvelk: before boot "
        "`bench::whole_job_spool_message`, the read of `sys.boot_completed`, the caller check "
        "(`getuid` against 1203), the record (feature, 0x1F, detail, 0x1F, the value in "
        "decimal, newline) built in a heap buffer sized from the fields, the same append, and "
        "the buffer freed; after boot `bench::whole_job_send`, the read of "
        "`sys.boot_completed`, the lookup of \"velk\", feature and detail converted to "
        "`String16`, a parcel built anew (interface token, the two strings, the 64-bit value; "
        "sized once) and the one-way transaction. Against the minimal baseline a ratio counts "
        "the property read and the record or parcel as the library's; against the whole job "
        "only what the library does beyond the job.\n")
    sleep = notes["sleep"]
    sleep_text = ""
    if sleep is not None:
        median, p90, longest, sends, look = sleep
        sleep_text = (
            f" Measured before the runs, over {sends} sends: the service is asleep again "
            f"{median / 1e3:.1f} µs after it has read a send (median; 90th percentile "
            f"{p90 / 1e3:.1f} µs, longest {longest / 1e3:.1f} µs; one look at its threads takes "
            f"{look / 1e3:.1f} µs of that).")
    asleep = notes["asleep"]
    paced_looks = ""
    if "paced" in asleep:
        found, looks = asleep["paced"]
        paced_looks = (f" At the end of the pause, one send in 64, the service was asleep "
                       f"{found:,} times of {looks:,}.")
    idle_looks = ""
    if "idle" in asleep:
        found, looks = asleep["idle"]
        idle_looks = (f" After the first millisecond the service was asleep {found:,} times of "
                      f"{looks:,}.")
    driver = cpuidle()
    driver_text = f" (here the `{driver}` cpuidle driver)" if driver else ""
    out.append(
        f"**Before boot** the runs are one process as UID 1203 on the emulated device's spool "
        f"file; a slice is a number of calls found once beforehand so that the slices of a side "
        f"take about 0.1 s in all (here {some['library_calls']:,} library and "
        f"{some['baseline_calls']:,} minimal pre-boot messages of 10 B per repetition). The "
        "spool is checked to hold every record, byte for byte as sent, and emptied every 8,192 "
        "records and after each slice, the clock stopped.\n")
    out.append(
        "**After boot** the runs send to a `velk-service` in another process over the host "
        "transport. What a send costs depends most on whether the service is busy or asleep "
        "when it arrives, and, asleep, for how long: a sleeping service's CPU must be woken, "
        f"and an idle CPU of this machine sleeps deeper the longer it idles{driver_text}. So "
        "each after-boot pair runs in three regimes, the clock stopped while the regime's "
        "pause runs; \"read\" is when the kernel reports the process's connection to the "
        "service empty (`SIOCOUTQ`):\n")
    for name, how in REGIMES:
        line = f"- **{name}**: {how}"
        if name == "paced":
            line += (f", {counts[name]:,} sends a side per repetition, one send a slice. The "
                     "pause is longer than the service takes to go back to sleep, so it has "
                     "finished with the last message, and short enough that its CPU has only "
                     f"just gone idle.{sleep_text}{paced_looks}")
        elif name == "idle":
            line += (f", {counts[name]:,} sends a side per repetition, one send a slice: every "
                     f"send wakes a service that has slept a millisecond or more.{idle_looks}")
        else:
            line += (f", {counts[name]:,} sends a side per repetition, a batch a slice: the "
                     "service may still be busy with the last send, and the queue may hold "
                     "several.")
        out.append(line)
    out.append("")
    out.append(
        "Every after-boot send that failed is counted (the library's `-EFAULT`, the "
        "baselines' status other than `OK`); a repetition in which either side lost one is "
        "rejected and run again, at most 3 times before the benchmark fails, and so does a "
        "transaction that the service refused. Rejected repetitions are in the last column, "
        "with the sends that they lost.\n")
    out.append("| route | regime | baseline | library | baseline | ratio | ratio min–max | "
               "rejected |")
    out.append("|---|---|---|---:|---:|---:|---:|---:|")
    for label, prefix, detail in MESSAGE_ROUTES:
        for regime, kind, name in message_pairs(prefix, detail):
            lib, base, ratio, low, high = summary(timed[name])
            out.append(f"| {label} | {regime or 'one process, spool'} | {kind} | "
                       f"{format_ns(lib)} | {format_ns(base)} | "
                       f"{format_ratio(ratio, low, high)} | {rejections(timed[name])} |")
    out.append("")
    headline = []
    for kind, name in (("minimal", f"AfterBoot/700/{HEADLINE_REGIME}"),
                       ("whole-job", f"AfterBootWhole/700/{HEADLINE_REGIME}")):
        lib, base, ratio, low, high = summary(timed[name])
        headline.append(f"{ratio:.2f} ({low:.2f}–{high:.2f}) against the {kind} baseline "
                        f"({format_ns(lib)} against {format_ns(base)})")
    others = []
    for regime, _ in REGIMES:
        if regime == HEADLINE_REGIME:
            continue
        _, _, minimal, minimal_low, minimal_high = summary(timed[f"AfterBoot/700/{regime}"])
        _, _, whole, whole_low, whole_high = summary(timed[f"AfterBootWhole/700/{regime}"])
        others.append(f"{regime} {minimal:.2f} ({minimal_low:.2f}–{minimal_high:.2f}) and "
                      f"{whole:.2f} ({whole_low:.2f}–{whole_high:.2f})")
    out.append(
        f"**After boot, 700 B detail, {HEADLINE_REGIME} regime** (a process that sends now and "
        f"then, to a service that slept before): the library costs {headline[0]} and "
        f"{headline[1]}. In the other regimes, against the minimal and the whole-job baseline: "
        f"{'; '.join(others)}.\n")
    out.append("The other routes, each beside its one baseline:\n")
    out.append("| route | library | baseline | ratio | ratio min–max | baseline is |")
    out.append("|---|---:|---:|---:|---:|---|")
    for label, name, what in TIMED_ROUTES:
        lib, base, ratio, low, high = summary(timed[name])
        out.append(f"| {label} | {format_ns(lib)} | {format_ns(base)} | "
                   f"{format_ratio(ratio, low, high)} | {what} |")
    out.append("")
    return out


def count_lines(path):
    """The lines of a file of counts: (route, what, instructions collected, calls), where what
    is the measured function (instructions.txt) or the heap's seed (instructions-heap.txt)."""
    with open(path) as f:
        for line in f:
            route, what, collected, calls = line.split()
            yield route, what, int(collected), int(calls)


def read_instructions(path):
    """{route: (measured function, instructions per call, calls)}."""
    return {route: (function, collected / calls, calls)
            for route, function, collected, calls in count_lines(path)}


ANNOTATE_LINE = re.compile(r"^\s*([\d,]+) \(\s*[\d.]+%\)\s+(\S+?):(.*?)(?: \[(.+)\])?$")


def inclusive_counts(callgrind_file, event="Ir"):
    """Inclusive counts of |event| of each function of a callgrind run, by function name."""
    text = subprocess.run(["callgrind_annotate", "--inclusive=yes", f"--show={event}",
                           "--threshold=100", callgrind_file], check=True, capture_output=True,
                          text=True).stdout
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


def compressed_name(line, names):
    """The name of an ob=, cob=, fn= or cfn= line of a callgrind file: callgrind writes
    "(id) name" the first time and "(id)" after, each table shared by a name and its c form."""
    value = line.split("=", 1)[1].strip()
    match = re.match(r"\((\d+)\)\s*(.*)", value)
    if not match:
        return value
    if match.group(2):
        names[match.group(1)] = match.group(2)
    return names[match.group(1)]


COST_LINE = re.compile(r"^[-+*\d]")


def object_counts(callgrind_file):
    """Self instructions of each ELF object in a callgrind run, by the object's path.

    In callgrind's format a cost line counts for the function that the last fn= named, in the
    object that the last ob= named, except the line after a calls= line: that one is the
    inclusive cost of the call, which its callee's own lines count already.
    """
    names = {}
    counts = {}
    current = None
    after_call = False
    with open(callgrind_file) as f:
        for line in f:
            if line.startswith(("ob=", "cob=")):
                value = compressed_name(line, names)
                if line.startswith("ob="):
                    current = value
            elif line.startswith("calls="):
                after_call = True
            elif COST_LINE.match(line):
                if not after_call:
                    events = line.split()[1:]
                    counts[current] = counts.get(current, 0) + (int(events[0]) if events else 0)
                after_call = False
    return counts


def libvelk_own(callgrind_file, collected):
    counts = object_counts(callgrind_file)
    if sum(counts.values()) != collected:
        fail(f"{callgrind_file}: the objects' counts add up to {sum(counts.values())}, "
             f"not the {collected} collected")
    return sum(count for name, count in counts.items() if os.path.basename(name) == "libvelk.so")


def breakdown(data_dir, route, calls):
    counts = inclusive_counts(os.path.join(data_dir, f"callgrind.{route}"))
    rows = []
    for label, names in BREAKDOWN[route]:
        rows.append((label, matching(counts, names) / calls))
    return rows


def read_properties(path):
    properties = {}
    with open(path) as f:
        for line in f:
            match = re.match(r"^\[(.*)\]: \[(.*)\]$", line.rstrip("\n"))
            if not match:
                fail(f"{path}: not a getprop line: {line!r}")
            properties[match.group(1)] = match.group(2)
    return properties


def family(name):
    parts = name.split(".")
    if parts[0] in ("ro", "persist", "init", "dalvik", "pm") and len(parts) > 2:
        return ".".join(parts[:2]) + ".*"
    return parts[0] + ".*"


def population_rows(properties):
    """(family, count, name lengths, value lengths) of the population, largest family first;
    families of fewer than 5 properties together as "other"."""
    families = {}
    for name, value in properties.items():
        if name not in STATE_PROPERTIES:
            families.setdefault(family(name), []).append((name, value))
    grouped = {}
    for key, members in families.items():
        grouped.setdefault(key if len(members) >= 5 else "others", []).extend(members)
    rows = []
    for key, members in grouped.items():
        names = [len(name) for name, _ in members]
        values = [len(value) for _, value in members]
        rows.append((key, len(members), f"{min(names)}–{max(names)}",
                     f"{min(values)}–{max(values)}"))
    rows.sort(key=lambda row: (row[0] == "others", -row[1], row[0]))
    return rows


def machine(data_dir):
    def first_line(command):
        try:
            return subprocess.run(command, check=True, capture_output=True,
                                  text=True).stdout.splitlines()[0].strip()
        except (OSError, subprocess.CalledProcessError, IndexError):
            return "unknown"

    model = "unknown"
    mhz = "?"
    memory = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name") and model == "unknown":
                model = line.split(":", 1)[1].strip()
            if line.startswith("cpu MHz") and mhz == "?":
                mhz = f"{float(line.split(':', 1)[1]):.0f}"
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal"):
                memory = f"{int(line.split()[1]) / 1024 / 1024:.1f} GiB"
                break
    device_root = os.path.join(os.path.dirname(os.path.abspath(data_dir)), "host", "device")
    with open(os.path.join(data_dir, "loadavg.txt")) as f:
        loads = ", ".join(f.read().split())
    return [
        ("CPU", f"{model}, {len(os.sched_getaffinity(0))} CPUs as seen by the process, "
                f"{mhz} MHz"),
        ("memory", memory),
        ("system", f"{platform.system()} {platform.release()} ({platform.machine()})"),
        ("compiler", first_line(["g++", "--version"]) + ", `host` preset (RelWithDebInfo)"),
        ("valgrind", first_line(["valgrind", "--version"])),
        ("file system of the emulated device (spool, log)",
         first_line(["stat", "-f", "-c", "%T", device_root])),
        ("load average when the timed runs started", loads),
        ("commit", first_line(["git", "rev-parse", "--short", "HEAD"])),
    ]


def read_scaling(path):
    """velk_scaling's CSV: messages per second by number of processes, then by mode."""
    rates = {}
    with open(path) as f:
        for row in csv.DictReader(f):
            rate = float(row["per_second"])
            if rate < 0:
                fail(f"a {row['route']} round of {row['processes']} processes failed")
            rates.setdefault(int(row["processes"]), {}).setdefault(row["mode"], []).append(rate)
    return rates


# The two routes of velk_scaling: (its CSV, what a process does, the bare side, the counted
# unit, the plot's title).
SCALING_ROUTES = {
    "spool": ("scaling-spool.out", "writer", "bare getuid + open/flock/write/flock/close",
              "records", "Pre-boot spool throughput, 10 B detail (bars: min to max of rounds)"),
    "service": ("scaling-service.out", "sender", "bare lookup + one-way send of a parcel",
                "messages", "After-boot send throughput, 10 B detail (bars: min to max of "
                "rounds)"),
}


def plot_scaling(rates, route, path):
    _, process, bare_label, unit, title = SCALING_ROUTES[route]
    writers = sorted(rates)
    positions = range(len(writers))
    width = 0.38
    figure, axes = plt.subplots(figsize=(8, 5.5), dpi=100)
    for offset, mode, colour in ((-width / 2, "library", "#1f77b4"),
                                 (width / 2, "bare", "#bbbbbb")):
        medians = [statistics.median(rates[w][mode]) for w in writers]
        low = [m - min(rates[w][mode]) for m, w in zip(medians, writers)]
        high = [max(rates[w][mode]) - m for m, w in zip(medians, writers)]
        label = "libvelk (velk_send_message)" if mode == "library" else bare_label
        axes.bar([p + offset for p in positions], medians, width, yerr=[low, high],
                 capsize=3, label=label, color=colour, edgecolor="black", linewidth=0.5)
    # The ratio of each round, library ÷ bare, on its own axis: median and lowest to highest.
    ratios = [[lib / bare for lib, bare in zip(rates[w]["library"], rates[w]["bare"])]
              for w in writers]
    ratio_axes = axes.twinx()
    medians = [statistics.median(r) for r in ratios]
    ratio_axes.errorbar(list(positions), medians,
                        yerr=[[m - min(r) for m, r in zip(medians, ratios)],
                              [max(r) - m for m, r in zip(medians, ratios)]],
                        color="#d62728", marker="o", capsize=3, linewidth=1,
                        label="ratio library ÷ bare per round (right axis)")
    ratio_axes.set_ylabel("ratio library ÷ bare")
    ratio_axes.set_ylim(0, max(1.5, max(max(r) for r in ratios) * 1.1))
    ratio_axes.axhline(1.0, color="#d62728", linewidth=0.5, linestyle=":")
    axes.set_xticks(list(positions), [str(w) for w in writers])
    axes.set_xlabel(f"{process} processes at once")
    axes.set_ylabel(f"{unit} per second, all {process}s (median of rounds)")
    axes.set_title(title)
    axes.yaxis.set_major_formatter(matplotlib.ticker.StrMethodFormatter("{x:,.0f}"))
    handles, labels = axes.get_legend_handles_labels()
    ratio_handles, ratio_labels = ratio_axes.get_legend_handles_labels()
    axes.legend(handles + ratio_handles, labels + ratio_labels, loc="upper center",
                bbox_to_anchor=(0.5, -0.14), ncol=2, frameon=False, fontsize="small")
    axes.grid(axis="y", linewidth=0.3)
    figure.tight_layout()
    # No creation date or software version in the file: the same figures give the same PNG.
    figure.savefig(path, metadata={"Software": None})
    plt.close(figure)


# --- What a process pays once -------------------------------------------------------------

# velk_first_call's runs after boot: (label, pair suffix), the regimes of bench::SendRegime.
FIRST_CALL_REGIMES = [
    ("paced: each message waits until the service has read the last, then 20 µs, busy",
     "/paced"),
    ("idle: the same wait, then 1 ms asleep, again until every thread of the service sleeps",
     "/idle"),
    ("back-to-back: no wait", "/back-to-back"),
]

# Floors of a whole process before boot: (label, pair, what its two sides are).
MINIMAL_PAIRS = [
    ("`velk` ÷ `velk_minimal`", "ProcessMinimal/BeforeBoot"),
    ("`velk_bare` ÷ `velk_minimal`", "BareMinimal/BeforeBoot"),
    ("`velk_minimal` ÷ `velk_empty`", "MinimalEmpty/BeforeBoot"),
]

# The parts of a first message, by the functions whose inclusive counts they are. The loader
# is the lazy run's binding, which a device's -z now links pay at load instead.
LOADER = "_dl_runtime_resolve*"
FIRST_PARTS = [
    ("the loader binding symbols on their first call (`_dl_runtime_resolve`)", [LOADER]),
    ("property reads (`__system_property_get`)", ["__system_property_get"]),
    ("of which mapping a context's area on its first read (`map_area_for_reading`)",
     ["host::properties::map_area_for_reading(*"]),
    ("factory probe (`is_factory_binary`, its property read included)", ["is_factory_binary"]),
    ("service manager (`defaultServiceManager`)", ["android::defaultServiceManager()"]),
    ("connection to the service (`host::transport::connect_to`)",
     ["host::transport::connect_to(*"]),
    ("heap (`malloc`, `realloc`, `free`)", ["malloc", "realloc", "free"]),
]

# Objects of a whole process, grouped: (label, test on the object's file name).
OBJECT_GROUPS = [
    ("dynamic loader (`ld-linux`)", lambda name: name.startswith("ld-linux")),
    ("C library", lambda name: name.startswith("libc.so")),
    ("C++ runtime (libstdc++, libm, libgcc_s)",
     lambda name: name.startswith(("libstdc++", "libm.so", "libgcc_s"))),
    ("host stand-ins (`libhost_*.so`)", lambda name: name.startswith("libhost_")),
    ("libvelk.so", lambda name: name == "libvelk.so"),
    ("the program itself", lambda name: name.startswith(("velk", "velk_"))
     and ".so" not in name),
]


def callgrind_profile(callgrind_file, edges=None):
    """Totals of every event of a callgrind run, and how often each function was called; with
    |edges| a dict, how often each (caller, callee) too.

    A cost line counts for the function that the last fn= named, except the line after a
    calls= line: that one is the inclusive cost of the call, which its callee's own lines
    count already. fn= and cfn= share one table of compressed names.
    """
    events = []
    totals = []
    calls = {}
    names = {}
    caller = None
    callee = None
    after_call = False
    with open(callgrind_file) as f:
        for line in f:
            if line.startswith("events:"):
                events = line.split()[1:]
                totals = [0] * len(events)
            elif line.startswith(("fn=", "cfn=")):
                value = compressed_name(line, names)
                if line.startswith("cfn="):
                    callee = value
                else:
                    caller = value
            elif line.startswith("calls="):
                count = int(line.split("=", 1)[1].split()[0])
                calls[callee] = calls.get(callee, 0) + count
                if edges is not None:
                    edges[(caller, callee)] = edges.get((caller, callee), 0) + count
                after_call = True
            elif COST_LINE.match(line):
                if not after_call:
                    for i, value in enumerate(line.split()[1:len(events) + 1]):
                        totals[i] += int(value)
                after_call = False
    return dict(zip(events, totals)), calls


HEAP_ALLOCATORS = ("malloc", "calloc", "aligned_alloc", "posix_memalign", "memalign")


def short_name(function):
    """A function's name without its arguments or namespaces: "String16::String16"."""
    name = re.sub(r"\(.*", "", function.replace("(anonymous namespace)::", ""))
    return "::".join(name.split("::")[-2:]) if "::" in name else name


def heap_and_system_calls(callgrind_file, calls):
    """Per call: heap blocks allocated, reallocations, blocks freed, system calls, and who
    called the allocators ("String16::String16 ×2, operator new ×1")."""
    edges = {}
    totals, called = callgrind_profile(callgrind_file, edges)
    blocks = sum(called.get(name, 0) for name in HEAP_ALLOCATORS)
    callers = {}
    for (caller, callee), count in edges.items():
        if callee in HEAP_ALLOCATORS:
            name = short_name(caller)
            callers[name] = callers.get(name, 0) + count / calls
    made_by = ", ".join(f"`{name}` ×{count:g}" for name, count in sorted(callers.items()))
    return (blocks / calls, called.get("realloc", 0) / calls, called.get("free", 0) / calls,
            totals.get("sysCount", 0) / calls, made_by)


def matching(counts, names):
    """The counts of |names| added up; a name ending in * stands for every name that starts so."""
    return sum(count for name, count in counts.items() if any(
        name.startswith(n[:-1]) if n.endswith("*") else name == n for n in names))


def first_call_counts(first_dir, state, mode, binding):
    """(first message, later message) of one velk_first_call run under callgrind: each a dict
    of the total instructions, system calls and the parts' inclusive instructions."""
    later_messages = 20
    figures = []
    for dump, calls in ((".1", 1), (".2", later_messages)):
        path = os.path.join(first_dir, f"first.{state}.{mode}.{binding}{dump}")
        totals, _ = callgrind_profile(path)
        instructions = inclusive_counts(path)
        figure = {"total": totals["Ir"] / calls, "system calls": totals["sysCount"] / calls}
        for label, names in FIRST_PARTS:
            figure[label] = matching(instructions, names) / calls
        figures.append(figure)
    return figures


def linked_now(data_dir):
    """Whether the programs were linked to be bound at load (-z now), as readelf -d says."""
    with open(os.path.join(data_dir, "dynamic.txt")) as f:
        text = f.read()
    return "BIND_NOW" in text or re.search(r"FLAGS_1.*\bNOW\b", text) is not None


def whole_process_counts(first_dir, state, program, binding):
    path = os.path.join(first_dir, f"process.{state}.{program}.{binding}")
    totals, _ = callgrind_profile(path)
    groups = {label: 0 for label, _ in OBJECT_GROUPS}
    for name, count in object_counts(path).items():
        base = os.path.basename(name or "")
        for label, test in OBJECT_GROUPS:
            if test(base):
                groups[label] += count
                break
    return totals["Ir"], totals["sysCount"], groups


def format_signed_ns(ns):
    return f"−{format_ns(-ns)}" if ns < 0 else format_ns(ns)


def ratio_spread(numerators, denominators):
    """Median, lowest and highest of the ratios of two lists of the same repetitions."""
    ratios = [n / d for n, d in zip(numerators, denominators)]
    return statistics.median(ratios), min(ratios), max(ratios)


def side(rows, key):
    return [row[key] for row in sorted(rows, key=lambda row: int(row["repetition"]))]


def process_section(processes, data_dir):
    """The section "What a process pays once"."""
    required = ["Process/AfterBoot", "Process/BeforeBoot", "FirstMessage/BeforeBoot",
                "LaterMessages/BeforeBoot", "FirstMessage/BeforeBoot/properties-primed",
                "FirstMessage/BeforeBoot/bind-now", "FirstMessage/AfterBoot/paced/bind-now",
                "FirstMessage/AfterBoot/paced/properties-primed",
                "FirstMessage/AfterBoot/paced/connection-primed"]
    required += [f"{kind}/AfterBoot{suffix}" for _, suffix in FIRST_CALL_REGIMES
                 for kind in ("FirstMessage", "LaterMessages")]
    required += [pair for _, pair in MINIMAL_PAIRS]
    for name in required:
        if name not in processes:
            fail(f"no timing of {name}")
    first_dir = os.path.join(data_dir, "first")
    out = []
    out.append("## What a process pays once\n")
    some = processes["Process/AfterBoot"][0]
    reps = min(len(rows) for rows in processes.values())
    out.append(
        "`velk` sends one message per process, so what a message costs in a process that has "
        "just started counts too. **Whole process**: `velk ABCD dddddddddd -42` against "
        "`velk_bare ABCD dddddddddd -42`, a program without libvelk that does what the message "
        "cannot do without, with the same host stand-ins of the platform's libraries: the "
        "read of `sys.boot_completed`, then after boot the lookup of \"velk\", one parcel and "
        "one one-way transaction, before boot `getuid` and open/flock/write/flock/close of the "
        "record. Timed from `posix_spawn` to the end of `waitpid`, "
        f"{some['library_calls']} processes of each side per repetition, taking turns process "
        f"by process, their median; {reps} repetitions. **First message**: `velk_first_call` "
        "sends 21 messages from a process that has done nothing else yet and times each inside "
        "the process, so that its start (loading, static initialisers) is not counted; the "
        "first message against the median of the 20 after it, through `velk_send_message` "
        "against `bare_message` (the same calls as `velk_bare`'s, the parcel built anew each "
        "time). After boot the first message also makes the process's connection to the "
        "service, as a device's first transaction opens the binder driver, and the messages "
        "follow one of the regimes below, the clock stopped between them. Before boot the "
        "processes run as UID 1203 and the spool is checked to hold every message of every "
        "process; after boot, to hold none. Every process that failed is counted: after boot "
        "it is a lost send and rejects the repetition, before boot a broken route.\n")
    out.append("| | library (`velk`) | bare | ratio | ratio min–max | rejected |")
    out.append("|---|---:|---:|---:|---:|---:|")
    rows_shown = [("after boot: whole process (spawn to exit)", "Process/AfterBoot")]
    for label, suffix in FIRST_CALL_REGIMES:
        regime = label.split(":")[0]
        rows_shown.append((f"after boot, {regime}: first message of a process",
                           f"FirstMessage/AfterBoot{suffix}"))
        rows_shown.append((f"after boot, {regime}: later messages (median of 20)",
                           f"LaterMessages/AfterBoot{suffix}"))
    rows_shown += [("before boot: whole process (spawn to exit)", "Process/BeforeBoot"),
                   ("before boot: first message of a process", "FirstMessage/BeforeBoot"),
                   ("before boot: later messages (median of 20)", "LaterMessages/BeforeBoot")]
    for label, name in rows_shown:
        rows = processes[name]
        lib, base, ratio, low, high = summary(rows)
        out.append(f"| {label} | {format_ns(lib)} | {format_ns(base)} | "
                   f"{format_ratio(ratio, low, high)} | {rejections(rows)} |")
    out.append("")
    out.append("Regimes after boot (those of the time per call): " + "; ".join(
        label for label, _ in FIRST_CALL_REGIMES) + ".\n")

    out.append("**The first message's factor**: first message ÷ the median of the later "
               "ones, per repetition (the two pairs run in the same repetition, each with "
               "processes of its own), its median and min–max over the repetitions.\n")
    out.append("| regime | library: factor | min–max | bare: factor | min–max |")
    out.append("|---|---:|---:|---:|---:|")
    factor_rows = [(f"after boot, {label.split(':')[0]}", f"AfterBoot{suffix}")
                   for label, suffix in FIRST_CALL_REGIMES]
    factor_rows.append(("before boot", "BeforeBoot"))
    for label, name in factor_rows:
        first = processes[f"FirstMessage/{name}"]
        later = processes[f"LaterMessages/{name}"]
        cells = []
        for key in ("library_ns", "baseline_ns"):
            median, low, high = ratio_spread(side(first, key), side(later, key))
            cells.append(f"{median:.1f} | {low:.1f}–{high:.1f}")
        out.append(f"| {label} | {cells[0]} | {cells[1]} |")
    out.append("")

    # The time of the first message with some of its parts paid beforehand.
    out.append("**What the first message's time is made of.** The same first message with "
               "parts of its once-per-process cost paid before it, untimed "
               "(`velk_first_call ... none|properties|connection`), or with `LD_BIND_NOW=1`, "
               "the loader binding every symbol of every object at load, as on a device, "
               "where the whole system is linked with `-z now`. *Saves*: the first message "
               "with nothing paid before less this one, per repetition (the two pairs run in "
               "the same repetition), its median and min–max: what that part costs the first "
               "message. The ratio is library ÷ bare of the same repetitions.\n")
    out.append("| first message | library | bare | ratio | ratio min–max | library saves | "
               "min–max | bare saves | min–max |")
    out.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for state_label, state, first_name, rows in (
            ("after boot, paced", "AfterBoot", "FirstMessage/AfterBoot/paced", (
                ("`LD_BIND_NOW=1`", "FirstMessage/AfterBoot/paced/bind-now"),
                ("both properties read before (their areas mapped, the reads' code run once)",
                 "FirstMessage/AfterBoot/paced/properties-primed"),
                ("that, and \"velk\" looked up before (connected to the service manager and "
                 "the service)", "FirstMessage/AfterBoot/paced/connection-primed"),
                ("a later message (median of 20)", "LaterMessages/AfterBoot/paced"))),
            ("before boot", "BeforeBoot", "FirstMessage/BeforeBoot", (
                ("`LD_BIND_NOW=1`", "FirstMessage/BeforeBoot/bind-now"),
                ("both properties read before", "FirstMessage/BeforeBoot/properties-primed"),
                ("a later message (median of 20)", "LaterMessages/BeforeBoot")))):
        lib, base, ratio, low, high = summary(processes[first_name])
        out.append(f"| {state_label}: nothing paid before | {format_ns(lib)} | "
                   f"{format_ns(base)} | {format_ratio(ratio, low, high)} | | | | |")
        for label, name in rows:
            lib, base, ratio, low, high = summary(processes[name])
            cells = []
            for key in ("library_ns", "baseline_ns"):
                saved = [f - r for f, r in zip(side(processes[first_name], key),
                                               side(processes[name], key))]
                cells.append(f"{format_signed_ns(statistics.median(saved))} | "
                             f"{format_signed_ns(min(saved))} to {format_signed_ns(max(saved))}")
            out.append(f"| {state_label}: {label} | {format_ns(lib)} | {format_ns(base)} | "
                       f"{format_ratio(ratio, low, high)} | {cells[0]} | {cells[1]} |")
    out.append("")

    def saved(first_name, name):
        return statistics.median(
            f - r for f, r in zip(side(processes[first_name], "library_ns"),
                                  side(processes[name], "library_ns")))

    first = "FirstMessage/AfterBoot/paced"
    extra = saved(first, "LaterMessages/AfterBoot/paced")
    properties = saved(first, "FirstMessage/AfterBoot/paced/properties-primed")
    connection = saved(first, "FirstMessage/AfterBoot/paced/connection-primed") - properties
    loader = saved(first, "FirstMessage/AfterBoot/paced/bind-now")
    out.append(
        f"So after boot, paced, the library's first message costs {format_ns(extra)} more "
        f"than a later one: about {format_signed_ns(properties)} are the property reads' "
        f"first time (mapping the contexts' areas), {format_signed_ns(connection)} the "
        f"connection (the service manager and the service), and "
        f"{format_signed_ns(extra - properties - connection)} the rest, the first run of the "
        f"message's own code and of the stand-ins' (lazy binding, pages faulted in, first-use "
        f"statics). Lazy binding alone, which `LD_BIND_NOW=1` and a `-z now` link move to "
        f"the start of the process, is {format_signed_ns(loader)} of it, within a wide "
        "spread.\n")

    now = linked_now(data_dir)
    out.append("**The first message in instructions** (callgrind, one run of `velk_first_call` "
               "each, counted inside `velk_send_message` or `bench::bare_message`; the later "
               "figure is the mean of the 20 after it): lazily bound, and with "
               "`LD_BIND_NOW=1`. The parts are inclusive and may hold one another (the factory "
               "probe's read is among the property reads); the kernel's work in the system "
               "calls and page faults is not counted, which is why a first message bound at "
               "load, a few thousand instructions more than a later one, still takes a "
               "hundred microseconds more. "
               + ("The programs and libvelk.so are linked with `-z now` (readelf: `BIND_NOW`), "
                  "so their own symbols are bound at load either way; the system's libstdc++ "
                  "and C library are not, so that lazily their calls among themselves still "
                  "bind on first use (the lazy column's loader row). `LD_BIND_NOW=1` binds "
                  "those at load too, as on a device, where every library is linked so."
                  if now else "The programs are linked lazily here (no `BIND_NOW` in readelf "
                  "-d), as a host build is by default; a device's `-z now` link is the "
                  "`LD_BIND_NOW=1` column.") + "\n")
    for state_label, state in (("After boot", "AfterBoot"), ("Before boot", "BeforeBoot")):
        lib_lazy, lib_later = first_call_counts(first_dir, state, "library", "lazy")
        lib_now, _ = first_call_counts(first_dir, state, "library", "now")
        bare_lazy, bare_later = first_call_counts(first_dir, state, "bare", "lazy")
        bare_now, _ = first_call_counts(first_dir, state, "bare", "now")
        out.append(f"*{state_label}*, instructions (system calls in the last row):\n")
        out.append("| part | library first, lazy | library first, bind now | library later | "
                   "bare first, lazy | bare first, bind now | bare later |")
        out.append("|---|---:|---:|---:|---:|---:|---:|")
        for key in ["total"] + [label for label, _ in FIRST_PARTS]:
            cells = [f"{figure[key]:,.0f}" for figure in
                     (lib_lazy, lib_now, lib_later, bare_lazy, bare_now, bare_later)]
            out.append(f"| {'whole message' if key == 'total' else key} | "
                       + " | ".join(cells) + " |")
        cells = [f"{figure['system calls']:,.0f}" for figure in
                 (lib_lazy, lib_now, lib_later, bare_lazy, bare_now, bare_later)]
        out.append("| system calls | " + " | ".join(cells) + " |")
        out.append("")
        out.append(f"{state_label}, lazily bound, the loader is "
                   f"{lib_lazy[FIRST_PARTS[0][0]]:,.0f} of the library's "
                   f"{lib_lazy['total']:,.0f} first-message instructions "
                   f"({lib_lazy[FIRST_PARTS[0][0]] / lib_lazy['total']:.0%}); bound at load "
                   f"the first message is {lib_now['total']:,.0f}, "
                   f"{lib_now['total'] / lib_later['total']:.1f} times a later one "
                   f"({lib_later['total']:,.0f}), and bare {bare_now['total']:,.0f} against "
                   f"{bare_later['total']:,.0f}.\n")

    out.append("**The whole process against a minimal C program** (before boot, as UID 1203). "
               "`velk_minimal` is the pre-boot job in C with the C library alone: `getuid`, "
               "then open, flock, lseek, fallocate, write, flock and close of the same record "
               "(the calls of `bench::bare_spool_append`), without the property read, which "
               "needs the host stand-in; `velk_empty` is a C program that does nothing, the "
               "floor of starting a process. Timed as the whole processes above, the two "
               "sides taking turns process by process; ratio per repetition, its median and "
               "min–max.\n")
    out.append("| | first side | second side | ratio | ratio min–max | rejected |")
    out.append("|---|---:|---:|---:|---:|---:|")
    for label, name in MINIMAL_PAIRS:
        rows = processes[name]
        lib, base, ratio, low, high = summary(rows)
        out.append(f"| {label} | {format_ns(lib)} | {format_ns(base)} | "
                   f"{format_ratio(ratio, low, high)} | {rejections(rows)} |")
    out.append("")
    programs = [("velk", "`velk`"), ("velk_bare", "`velk_bare`"),
                ("velk_minimal", "`velk_minimal`"), ("velk_empty", "`velk_empty`")]
    counted = {program: whole_process_counts(first_dir, "BeforeBoot", program, "lazy")
               for program, _ in programs}
    bound = {program: whole_process_counts(first_dir, "BeforeBoot", program, "now")
             for program, _ in programs}
    out.append("Where a whole pre-boot process's instructions go (callgrind, one process each "
               "from its first instruction to its exit, lazily bound as the timed processes "
               "run; the last rows with `LD_BIND_NOW=1`, where the loader binds every symbol "
               "of every library at load, the C and C++ runtimes' too, as a device's `-z now` "
               "system does):\n")
    out.append("| | " + " | ".join(label for _, label in programs) + " |")
    out.append("|---|" + "---:|" * len(programs))
    for label, _ in OBJECT_GROUPS:
        out.append(f"| {label} | " + " | ".join(
            f"{counted[program][2][label]:,}" for program, _ in programs) + " |")
    out.append("| **whole process** | " + " | ".join(
        f"**{counted[program][0]:,}**" for program, _ in programs) + " |")
    out.append("| system calls | " + " | ".join(
        f"{counted[program][1]:,}" for program, _ in programs) + " |")
    out.append("| whole process, `LD_BIND_NOW=1` | " + " | ".join(
        f"{bound[program][0]:,}" for program, _ in programs) + " |")
    out.append("| of which the loader | " + " | ".join(
        f"{bound[program][2][OBJECT_GROUPS[0][0]]:,}" for program, _ in programs) + " |")
    out.append("")
    loader = OBJECT_GROUPS[0][0]
    runtime = OBJECT_GROUPS[2][0]
    stand_ins = OBJECT_GROUPS[3][0]
    velk, bare, minimal = counted["velk"], counted["velk_bare"], counted["velk_minimal"]
    ratio = summary(processes["ProcessMinimal/BeforeBoot"])
    bare_ratio = summary(processes["BareMinimal/BeforeBoot"])
    lib_ratio = summary(processes["Process/BeforeBoot"])
    out.append(
        f"A whole `velk` process takes {ratio[2]:.2f} ({ratio[3]:.2f}–{ratio[4]:.2f}) times "
        f"`velk_minimal`'s time, and `velk_bare` {bare_ratio[2]:.2f} ({bare_ratio[3]:.2f}–"
        f"{bare_ratio[4]:.2f}) times: the gap is libstdc++ and the stand-ins' load cost, which "
        f"`velk_bare` pays too, so that `velk` ÷ `velk_bare` ({lib_ratio[2]:.2f}, "
        f"{lib_ratio[3]:.2f}–{lib_ratio[4]:.2f}) hides it. In instructions: of the "
        f"{velk[0] - minimal[0]:,} that `velk` runs more than `velk_minimal`, "
        f"{velk[2][loader] - minimal[2][loader]:,} are the loader's (more libraries to map, "
        f"relocate and bind), {velk[2][runtime] - minimal[2][runtime]:,} the C++ runtime's "
        f"start and end and {velk[2][stand_ins]:,} the stand-ins'; libvelk.so itself runs "
        f"{velk[2]['libvelk.so']:,}, and `velk_bare` {bare[0] - minimal[0]:,} more than "
        "`velk_minimal`. The time is the kernel's more than the instructions: each shared "
        "library is a file to open and map, and pages to fault in.\n")
    return out


# --- Spool throughput ------------------------------------------------------------------

def scaling_table(rates, process, unit):
    out = [f"| {process}s | library {unit}/s | min–max | bare {unit}/s | min–max | ratio | "
           "ratio min–max |",
           "|---:|---:|---:|---:|---:|---:|---:|"]
    for count in sorted(rates):
        lib = rates[count]["library"]
        base = rates[count]["bare"]
        ratio, low, high = ratio_spread(lib, base)
        out.append(f"| {count} | {statistics.median(lib):,.0f} | {min(lib):,.0f}–"
                   f"{max(lib):,.0f} | {statistics.median(base):,.0f} | {min(base):,.0f}–"
                   f"{max(base):,.0f} | {ratio:.2f} | {low:.2f}–{high:.2f} |")
    out.append("")
    return out


def scaling_section(spool, service):
    """The section "Throughput against the number of writers and senders"."""
    out = []
    out.append("## Throughput against the number of writers and senders\n")
    rounds = min(len(m) for rates in (spool, service) for w in rates.values()
                 for m in w.values())
    out.append(f"N processes send 10 B-detail messages at once for 0.5 s, {rounds} rounds of "
               "library and bare in turn (library first in each); messages per second of all "
               "N together: the median of the rounds and their lowest to highest. Ratio: "
               "library ÷ bare of the same round (1.00 = the same throughput), its median and "
               "lowest to highest over the rounds. With more processes than CPUs they also "
               "wait for a CPU, and how the lock's or the service's queue and the scheduler "
               "meet moves a round more than the library does: read the spread before the "
               "median.\n")
    out.append("**Before boot: writers of the spool file**, as UID 1203; the bare side is "
               "`bench::bare_spool_append` (getuid and the calls on the file, the record built "
               "beforehand). Every round checks that the spool holds every record counted, "
               "whole.\n")
    out.append("![spool throughput](spool_scaling.png)\n")
    out.extend(scaling_table(spool, "writer", "records"))
    out.append("**After boot: senders to one `velk-service`**; the bare side is "
               "`bench::BareSend::send` (the lookup and one one-way transaction of a parcel "
               "built beforehand). Each sender waits, the clock running, until the service has "
               "read its last message before it sends the next (`SIOCOUTQ`), so that the "
               "service's queue holds at most one message per sender and no send is refused "
               "for a full queue: the figure is what the service takes in from N senders that "
               "each keep one message in flight. A failed send, a transaction that the service "
               "refused, or a message spooled fails the round.\n")
    out.append("![send throughput](sender_scaling.png)\n")
    out.extend(scaling_table(service, "sender", "messages"))
    return out


# --- Instructions per call ----------------------------------------------------------------

def read_heap_states(path):
    """{route: [(seed, collected, calls)]} of the counts in other heap states."""
    states = {}
    for route, seed, collected, calls in count_lines(path):
        states.setdefault(route, []).append((int(seed), collected, calls))
    return states


def instructions_section(counts, data_dir):
    """The section "Instructions per call"."""
    states = read_heap_states(os.path.join(data_dir, "instructions-heap.txt"))
    out = []
    out.append("## Instructions per call (callgrind)\n")
    calls = min(c for _, _, c in counts.values())
    seeds = sorted({seed for rows in states.values() for seed, _, _ in rows})
    out.append(f"Steady state: each route warmed up, then {calls} calls counted, only inside the "
               "measured function (the library's entry point, or the baseline's function), "
               "everything it calls included; user-space instructions only, the kernel's work "
               "in system calls is not counted. The property areas hold the population above, "
               "and the state property that the route reads is set as it needs it. *Whole "
               "call*: everything, the host stand-ins and the C library included; *libvelk.so "
               "itself*: the instructions of libvelk.so's own code (what callgrind counts in "
               "that object, the platform headers' inline code compiled into it included). "
               "What a call costs in the heap moves with the heap's state: every route with a "
               "target is counted again after `velk_instructions --heap SEED` has left the "
               f"heap in another state (seeds {', '.join(map(str, seeds))}: a few hundred "
               "blocks of a spread of sizes, about half freed again), and the *min–max* "
               "columns give the range over those states and the first one. Each target, "
               "of the whole call or of libvelk.so's own code, is judged on the worst of "
               "them.\n")
    out.append("| route | library: whole call | min–max over heap states | target | "
               "judged on the worst | libvelk.so itself | min–max | target | judged on the "
               "worst | minimal baseline | whole-job baseline |")
    out.append("|---|---:|---:|---:|---|---:|---:|---:|---|---:|---:|")
    verdicts = []

    def judged(label, part, values, target):
        if target is None:
            return "", ""
        worst = max(values)
        verdicts.append((label, part, worst, target, len(values)))
        return f"≤ {target:,}", "met" if worst <= target else "**over**"

    for label, library, bare, target, own_target in COUNTED_ROUTES:
        if library not in counts or bare not in counts:
            fail(f"no instruction count of {library} or {bare}")
        function, lib, route_calls = counts[library]
        own = libvelk_own(os.path.join(data_dir, f"callgrind.{library}"),
                          round(lib * route_calls)) / route_calls
        wholes = [lib]
        owns = [own]
        for seed, collected, seed_calls in states.get(library, []):
            wholes.append(collected / seed_calls)
            owns.append(libvelk_own(os.path.join(data_dir, f"callgrind.{library}.heap{seed}"),
                                    collected) / seed_calls)
        base = counts[bare][1]
        whole_job = WHOLE_JOB_ROUTES.get(library)
        if whole_job is not None and whole_job not in counts:
            fail(f"no instruction count of {whole_job}")
        whole_job_text = f"{counts[whole_job][1]:,.0f}" if whole_job else ""
        spread = f"{min(wholes):,.0f}–{max(wholes):,.0f}" if len(wholes) > 1 else "not varied"
        own_spread = f"{min(owns):,.0f}–{max(owns):,.0f}" if len(owns) > 1 else "not varied"
        target_text, verdict = judged(label, "whole call", wholes, target)
        own_target_text, own_verdict = judged(label, "libvelk.so itself", owns, own_target)
        out.append(f"| {label} | {lib:,.0f} | {spread} | {target_text} | {verdict} | "
                   f"{own:,.0f} | {own_spread} | {own_target_text} | {own_verdict} | "
                   f"{base:,.0f} | {whole_job_text} |")
    out.append("")
    met = [v for v in verdicts if v[2] <= v[3]]
    over = [f"{label}, {part} ({worst:,.0f} in its worst heap state against ≤ {target:,})"
            for label, part, worst, target, _ in verdicts if worst > target]
    states_text = ", ".join(sorted({str(n) for *_, n in verdicts}))
    out.append(f"With the population set, judged on the worst of {states_text} heap states, "
               f"{len(met)} of the {len(verdicts)} targets are met"
               + (f"; over: {'; '.join(over)}." if over else ".") + "\n")
    out.append("Baselines: the minimal pre-boot one is `bench::bare_spool_append` (getuid and "
               "the seven calls on the spool file), the minimal after-boot one "
               "`bench::BareSend::send` (lookup and send of a parcel built beforehand); the "
               "whole-job ones are `bench::whole_job_spool_message` and `bench::whole_job_send` "
               "(the property read, the caller check or the lookup, the record or the two "
               "`String16` and the parcel made anew, as under \"Time per call\"); the small "
               "routes' is an empty call (`bench::empty_call`), the written line's "
               "`bench::bare_log_line`.\n")

    out.append("**Heap blocks and system calls per call** (the same counted calls, first heap "
               "state), the library's and its baseline's: blocks are the calls of `malloc` "
               "(and `calloc` and the aligned allocators) made inside the measured function, "
               "everything it calls included, and a `realloc` given no block is one of them, "
               "since it calls `malloc`; a `realloc` that grows a block makes none. Every "
               "block is freed within the call when the frees match. System calls are "
               "callgrind's `sysCount`, the kernel entries of the C library's wrappers.\n")
    out.append("| route | heap blocks | made by | realloc | frees | system calls | "
               "minimal baseline: heap blocks | realloc | frees | system calls | whole-job "
               "baseline: heap blocks | system calls |")
    out.append("|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for label, library, bare, *_ in COUNTED_ROUTES:
        if not library.startswith(("preboot", "afterboot")):
            continue
        blocks, reallocs, frees, system, made_by = heap_and_system_calls(
            os.path.join(data_dir, f"callgrind.{library}"), counts[library][2])
        base = heap_and_system_calls(os.path.join(data_dir, f"callgrind.{bare}"),
                                     counts[bare][2])
        whole_job = WHOLE_JOB_ROUTES[library]
        job = heap_and_system_calls(os.path.join(data_dir, f"callgrind.{whole_job}"),
                                    counts[whole_job][2])
        out.append(f"| {label} | {blocks:g} | {made_by} | {reallocs:g} | {frees:g} | "
                   f"{system:g} | {base[0]:g} | {base[1]:g} | {base[2]:g} | {base[3]:g} | "
                   f"{job[0]:g} | {job[3]:g} |")
    out.append("")
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--data", required=True)
    parser.add_argument("--report", required=True)
    parser.add_argument("--plot", required=True)
    parser.add_argument("--sender-plot", required=True)
    args = parser.parse_args()
    data = args.data

    timed = read_pairs([os.path.join(data, "routes.out"), os.path.join(data, "factory.out")])
    processes = read_pairs([os.path.join(data, "per-process.out")])
    counts = read_instructions(os.path.join(data, "instructions.txt"))
    spool_rates = read_scaling(os.path.join(data, SCALING_ROUTES["spool"][0]))
    service_rates = read_scaling(os.path.join(data, SCALING_ROUTES["service"][0]))
    properties = read_properties(os.path.join(data, "properties.out"))
    plot_scaling(spool_rates, "spool", args.plot)
    plot_scaling(service_rates, "service", args.sender_plot)
    message_names = [name for _, prefix, detail in MESSAGE_ROUTES
                     for _, _, name in message_pairs(prefix, detail)]
    for name in message_names + [pair for _, pair, _ in TIMED_ROUTES]:
        if name not in timed:
            fail(f"no timing of {name}")

    out = []
    out.append("# Benchmark results\n")
    out.append("Written by `bash scripts/bench`; do not edit. Every figure of the library stands "
               "beside its bare baseline, the two taking turns within each repetition: the ratio "
               "is taken per repetition, and the tables give the median of those ratios and "
               "their spread, the lowest and highest. These machines are shared, so absolute "
               "times move from run to run; the ratios much less. Instruction counts come from "
               "callgrind and do not move.\n")

    out.append("## Machine\n")
    out.append("| | |\n|---|---|")
    for name, value in machine(data):
        out.append(f"| {name} | {value} |")
    out.append("")

    population = population_rows(properties)
    total = sum(row[1] for row in population)
    out.append("## The property areas\n")
    out.append(f"Before it measures, every benchmark program sets {total} properties of a booted "
               "device in the emulated device's property areas, one per property context as on "
               "a device, as their owner (`bench/support/property_population.cpp`), and then "
               "the state property of the route that it measures: `sys.boot_completed` `1` "
               "after boot and `0` before, `ro.factory.factory_binary` `factory` for the "
               "factory refusal. So every read of a property finds its name's context, as a "
               "device does, and searches that context's area, filled as a device's. The "
               "families (lengths in bytes):\n")
    out.append("| family | properties | name length | value length |")
    out.append("|---|---:|---:|---:|")
    for key, count, names, values in population:
        out.append(f"| `{key}` | {count} | {names} | {values} |")
    out.append("")

    out.extend(time_per_call_section(timed, data))

    out.extend(process_section(processes, data))
    out.extend(scaling_section(spool_rates, service_rates))
    out.extend(instructions_section(counts, data))

    out.append("## Where the instructions go, and the floors\n")
    for route, title in (("preboot-10", "Pre-boot message, 10 B detail"),
                         ("afterboot-10", "After-boot message, 10 B detail"),
                         ("afterboot-700", "After-boot message, 700 B detail")):
        total = counts[route][1]
        out.append(f"**{title}**: {total:,.0f} instructions per call, of which\n")
        out.append("| part | instructions per call | share |")
        out.append("|---|---:|---:|")
        for label, part in breakdown(data, route, counts[route][2]):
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
