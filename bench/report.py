#!/usr/bin/python3
"""Writes bench/RESULTS.md and its plots from what scripts/bench measured.

Inputs, in the --data folder: routes.N.out and per-process.N.out of each run N (the pairs' CSV
of bench::run_pairs), factory.out, scaling-spool.out and scaling-service.out (velk_scaling's
CSV of each route), instructions.txt (one line per route: route, measured function,
instructions collected, calls), instructions-heap.txt (the same per heap state) and the
callgrind output of each route, properties.out (getprop's listing of the device the last route
ran on), loadavg.txt and loadavg-end.txt, cpu-before.txt (/proc/stat's cpu line twice, 2 s
apart); routes.N.err, where velk_benchmark says how the after-boot regimes found the service, is
read when present. Exits 3 once the report is written
when a figure to hold is missed, after a line on standard error for each.
"""

import argparse
import collections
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
# The pre-boot details whose message is also set against the append without the reservation.
RESERVATION_DETAILS = [10, 4095]

# The other routes: (label, pair, what the baseline does)
TIMED_ROUTES = [
    ("dropped `velk_log_write` line", "DroppedLine", "an empty call with the same arguments"),
    ("written `velk_log_write` line", "WrittenLine",
     "`vsnprintf` + `__android_log_write` of the same line"),
    ("factory refusal", "FactoryRefusal", "an empty call"),
    ("`velk_verify_args`", "VerifyArgs", "an empty call"),
    ("host stand-in: one property read (not the library's)", "PropertyRead", "an empty call"),
]

# (label, library route, minimal baseline route, whole-job baseline route or None, the figure to
# hold for the whole call: (sign, instructions) or None). libvelk.so's own instructions are
# reported, not held: plain code comes before a count of its own.
COUNTED_ROUTES = [
    # 1,050 while every message made 4-5 calls of the log writer for lines that it then dropped
    # (about 95 instructions); 960 while the host's property store found a name's context by
    # the name's first byte, where it now walks its table of contexts (864 instructions a read,
    # 457 more: the stand-in's, not the library's); the file-size check adds a few more.
    ("pre-boot message, 10 B detail", "preboot-10", "preboot-bare-10", "preboot-whole-10",
     ("≤", 1500)),
    ("pre-boot message, 700 B detail", "preboot-700", "preboot-bare-700", "preboot-whole-700",
     None),
    ("pre-boot message, 4095 B detail", "preboot-4095", "preboot-bare-4095",
     "preboot-whole-4095", None),
    # 4,500 before those dropped lines cost no call and the feature's cut search its loop;
    # 3,600 before the host's property store walked its table of contexts (see above).
    ("after-boot message, 10 B detail", "afterboot-10", "afterboot-bare-10",
     "afterboot-whole-10", ("≤", 4100)),
    # 12,400 while the String16 stand-in converted in one pass written for speed, a quarter of
    # what Android 9's two passes cost; with a stand-in that costs what Android 9's does, an
    # ASCII detail is widened into UTF-16 units and copied, not converted.
    ("after-boot message, 700 B detail", "afterboot-700", "afterboot-bare-700",
     "afterboot-whole-700", ("≤", 8000)),
    # Not ASCII: converted from UTF-8 as Android 9 converts it, whatever the road of ASCII.
    ("after-boot message, 700 B detail, a two-byte character in every ten",
     "afterboot-700-two-byte", "afterboot-bare-700-two-byte", "afterboot-whole-700-two-byte",
     ("≥", 20000)),
    ("factory refusal", "factory", "empty-call", None, ("≤", 54)),
    ("dropped `velk_log_write` line", "dropped-line", "empty-call", None, ("≤", 25)),
    ("written `velk_log_write` line", "written-line", "written-line-bare", None, None),
    ("`velk_verify_args`", "verify-args", "empty-call", None, ("≤", 222)),
    ("host stand-in: one property read (not the library's)", "property-read", "empty-call",
     None, None),
]

# Android 9's own figures, measured outside the project: the library's conversion and parcel
# sequence for one message run on Android 9's libutils (String16, Unicode, SharedBuffer) and
# libbinder's Parcel built on a machine of this kind, and on the host stand-ins of that time,
# both writing byte-identical parcels. scripts/bench does not measure them: they are constants.
ANDROID9_SEQUENCES = [
    ("the library's sequence, 10 B detail", 1694, 2238),
    ("the library's sequence, 700 B detail", 10093, 34451),
    ("the conversion alone, 700 B (both built with g++)", 8458, 29706),
    ("the detail widened from ASCII into UTF-16 units first, 10 B", 1193, 1137),
    ("the detail widened from ASCII into UTF-16 units first, 700 B", 5999, 2334),
]
# What each form kept for speed saves, measured when it was last judged: libvelk.so built with
# and without it, each swapped into velk_instructions (whole call, instructions) and
# velk_benchmark (back to back after boot, 3 interleaved rounds of 3 repetitions; before boot,
# the library against the bare spool calls, 12 runs), on the host with the String16 stand-in
# that costs what Android 9's does. A form stays only where it saves at least 1 % of the call's
# time: (the form, where, the route, instructions with, without, time with, without, commit).
KEPT_FOR_SPEED = [
    ("the parcel sized once before it is written", "`BpVelkService::SendMessage`",
     "after boot, 10 B detail", "3,435", "4,802", "3.91 µs", "4.00 µs", "6f54e65"),
    ("the cut search steps back from the bound instead of walking from the start",
     "`whole_character_length`", "after boot, 700 B with a two-byte character in every ten",
     "35,762", "42,261", "6.17 µs", "6.36 µs", "d67cd23"),
    ("an ASCII field widened sixteen bytes a step", "`widen_ascii`",
     "after boot, 700 B ASCII", "5,574", "8,653", "4.06 µs", "4.32 µs", "dfb1b30"),
    ("the value's digits by a loop, not `snprintf(\"%ld\")`", "`write_value_text`",
     "before boot, 10 and 700 B", "909", "1,576", "ratio 1.021–1.022", "ratio 1.035–1.039",
     "0b5ac4d"),
]

# String16(const char*, size_t) of a 700-byte ASCII text on Android 9, and how far the host's
# stand-in may be from it for the host's figures to stand for a device's.
ANDROID9_STRING16_700 = 29706
STRING16_FACTOR = 1.5

# The host's String16 from UTF-8 alone: (label, route, Android 9's count or None).
STRING16_ROUTES = [
    ("String16 from 700 UTF-8 bytes, ASCII", "string16-700", ANDROID9_STRING16_700),
    ("String16 from 700 UTF-8 bytes, a two-byte character in every ten",
     "string16-700-two-byte", None),
]

# The detail's two roads after boot, 700 B: (label, before: every text converted, after: ASCII
# widened, both done bare; the library's whole call).
ROADS = [
    ("ASCII", "afterboot-converting-700", "afterboot-whole-700", "afterboot-700"),
    ("a two-byte character in every ten", "afterboot-converting-700-two-byte",
     "afterboot-whole-700-two-byte", "afterboot-700-two-byte"),
]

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
        ("file-size limit (`getrlimit`)", ["getrlimit", "getrlimit64"]),
        ("caller policy (`getuid`, the whitelist)", ["check_libvelk_policy"]),
    ],
    "afterboot-10": [
        ("descriptor 0 checked before the lookup (`fcntl`)", ["fcntl", "fcntl64"]),
        ("service lookup per message (`Connection::bindService`)",
         ["velk::Connection::bindService()"]),
        ("of which the service manager's `checkService`", [CHECK_SERVICE]),
        ("property read `sys.boot_completed` (host stand-in)", ["__system_property_get"]),
        ("`String16` converted from UTF-8 (`String16(const char*, size_t)`)",
         ["android::String16::String16(char const*, unsigned long)"]),
        ("an ASCII field widened into UTF-16 units (`widen_ascii`)", ["velk::widen_ascii(*"]),
        ("`String16` copied from UTF-16 units (`String16(const char16_t*, size_t)`)",
         ["android::String16::String16(char16_t const*, unsigned long)"]),
        ("proxy: parcel building and the send (`BpVelkService::SendMessage`)",
         ["velk::BpVelkService::SendMessage(*"]),
        ("connection released (`~Connection`)", ["velk::Connection::~Connection()"]),
    ],
    "afterboot-700": [
        ("service lookup per message (`Connection::bindService`)",
         ["velk::Connection::bindService()"]),
        ("`String16` converted from UTF-8 (`String16(const char*, size_t)`)",
         ["android::String16::String16(char const*, unsigned long)"]),
        ("an ASCII field widened into UTF-16 units (`widen_ascii`)", ["velk::widen_ascii(*"]),
        ("`String16` copied from UTF-16 units (`String16(const char16_t*, size_t)`)",
         ["android::String16::String16(char16_t const*, unsigned long)"]),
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
    """The repetitions of every pair: {name: [row, ...]}, with times and counts as numbers. The
    paths are (run, file): each row keeps its run, so that "key" orders it among the others."""
    pairs = {}
    for run, path in paths:
        with open(path) as f:
            for row in csv.DictReader(f):
                for key in ("library_ns", "baseline_ns"):
                    row[key] = float(row[key])
                for key in ("library_calls", "baseline_calls", "rejected_runs", "library_lost",
                            "baseline_lost"):
                    row[key] = int(row[key])
                row["key"] = (run, int(row["repetition"]))
                pairs.setdefault(row["name"], []).append(row)
    return pairs


def run_files(data_dir, name):
    """The (run, path) of each run of a benchmark program: NAME.1.out, NAME.2.out, ..."""
    runs = []
    for entry in os.listdir(data_dir):
        match = re.fullmatch(re.escape(name) + r"\.(\d+)\.out", entry)
        if match:
            runs.append((int(match.group(1)), os.path.join(data_dir, entry)))
    if not runs:
        fail(f"no runs of {name} in {data_dir}")
    return sorted(runs)


def run_range(keyed):
    """The lowest and highest of the runs' medians of [(key, value)], each key (run,
    repetition): how far a figure moved from run to run."""
    runs = {}
    for (run, _), value in keyed:
        runs.setdefault(run, []).append(value)
    medians = [statistics.median(values) for values in runs.values()]
    return min(medians), max(medians)


Summary = collections.namedtuple(
    "Summary", "library baseline ratio low high run_low run_high")


def summary(rows):
    """Median library and baseline times; the median, min and max of the pairs' ratios over all
    repetitions, and the lowest and highest of the runs' median ratios."""
    ratios = [row["library_ns"] / row["baseline_ns"] for row in rows]
    run_low, run_high = run_range([(row["key"], ratio) for row, ratio in zip(rows, ratios)])
    return Summary(statistics.median(row["library_ns"] for row in rows),
                   statistics.median(row["baseline_ns"] for row in rows),
                   statistics.median(ratios), min(ratios), max(ratios), run_low, run_high)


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


def format_summary(figures):
    """The cells of a timed pair: library, baseline, ratio, its min–max, the runs' min–max."""
    return (f"{format_ns(figures.library)} | {format_ns(figures.baseline)} | "
            f"{format_ratio(figures.ratio, figures.low, figures.high)} | "
            f"{figures.run_low:.2f}–{figures.run_high:.2f}")


def in_words(figures):
    """"1.09 (1.05–1.12; runs 1.06–1.09)": a ratio, its repetitions' and its runs' spread."""
    return (f"{figures.ratio:.2f} ({figures.low:.2f}–{figures.high:.2f}; runs "
            f"{figures.run_low:.2f}–{figures.run_high:.2f})")


def message_pairs(prefix, detail):
    """The pairs of one message route: [(regime or None, baseline kind, pair name)]."""
    regimes = [None] if prefix == "PreBoot" else [name for name, _ in REGIMES]
    pairs = []
    for regime in regimes:
        suffix = "" if regime is None else f"/{regime}"
        pairs.append((regime, "minimal", f"{prefix}/{detail}{suffix}"))
        pairs.append((regime, "whole job", f"{prefix}Whole/{detail}{suffix}"))
        if prefix == "PreBoot" and detail in RESERVATION_DETAILS:
            pairs.append((regime, "floor (no reservation)", f"{prefix}Floor/{detail}{suffix}"))
    return pairs


def regime_notes(paths):
    """What the runs of velk_benchmark said about the regimes on standard error: the service's
    time to sleep after a read (per run: its median, 90th percentile, longest, sends and a
    look's time), and per regime how often it was found asleep (all runs together)."""
    notes = {"sleep": [], "asleep": {}}
    for path in paths:
        if not os.path.exists(path):
            continue
        with open(path) as f:
            for line in f:
                match = re.search(r"service asleep after a read: median (\d+) ns, 90th "
                                  r"percentile (\d+) ns, longest (\d+) ns, of (\d+) sends; a "
                                  r"look takes (\d+) ns", line)
                if match:
                    notes["sleep"].append([int(group) for group in match.groups()])
                match = re.search(r"regime (\S+): service asleep (\d+) of (\d+) looks", line)
                if match:
                    found, looks = notes["asleep"].get(match.group(1), (0, 0))
                    notes["asleep"][match.group(1)] = (found + int(match.group(2)),
                                                       looks + int(match.group(3)))
    return notes


def cpuidle():
    try:
        with open("/sys/devices/system/cpu/cpuidle/current_driver") as f:
            return f.read().strip()
    except OSError:
        return None


def time_per_call_section(timed, counts, data_dir):
    """The "Time per call" section: every route beside its baselines, after boot per regime."""
    out = ["## Time per call: ratios of paired repetitions\n"]
    runs = len({row["key"][0] for row in timed["PreBoot/10"]})
    reps = min(len(rows) for rows in timed.values()) // runs
    some = timed["PreBoot/10"][0]
    sends = {regime: timed[f"AfterBoot/10/{regime}"][0]["library_calls"]
             for regime, _ in REGIMES}
    notes = regime_notes([path.replace(".out", ".err")
                          for _, path in run_files(data_dir, "routes")])
    out.append(
        f"{runs} runs of `velk_benchmark` of {reps} repetitions each, taking turns with the "
        "runs of `velk_per_process` (below), so that a figure that moves with the machine's "
        "state shows how far it moves: every table gives the runs' spread beside that of the "
        "repetitions. In each repetition the library and its baseline take turns in slices "
        "(library then baseline, then baseline then library, and so on; the other way round in "
        "every other repetition), so that a slow moment of the machine falls on both. A "
        "slice's figure is its mean time per call, a side's the median of its slices, timed "
        "with a monotonic clock. Times: medians over the repetitions. Ratio: library ÷ "
        "baseline of each repetition (1.00 = no cost beyond the baseline's): the median and "
        "the lowest to highest over the repetitions of all runs. Every message route runs "
        "beside each of its baselines, each pair with its own library side.\n")
    out.append(
        "**The baselines.** The *minimal* one does only what the route cannot do without, "
        "with everything else done beforehand: before boot `bench::bare_spool_append`, "
        "`getuid` and open, flock, the reservation (lseek + fallocate), write, flock and close "
        "of a record built once; after boot `bench::BareSend::send`, the lookup of \"velk\" "
        "(`defaultServiceManager` + `checkService`) and one one-way transaction of a parcel "
        "built once. The *whole job* does all that the library must do for each message, "
        "through the same host stand-ins, without libvelk: before boot "
        "`bench::whole_job_spool_message`, the read of `sys.boot_completed`, the caller check "
        "(`getuid` against 1203), the file-size limit (`getrlimit`), the record (feature, "
        "0x1F, detail, 0x1F, the value in decimal, newline) built in a heap buffer sized from "
        "the fields, the same append with the limit checked after the `lseek`, and the buffer "
        "freed; after boot `bench::whole_job_send`, the read of `sys.boot_completed`, the check "
        "that descriptor 0 is open (`fcntl(0, F_GETFD)`, as the library checks it before its "
        "lookup), the lookup of \"velk\", feature and detail in UTF-16 (a text of ASCII bytes "
        "widened unit by unit into one `String16(const char16_t*, size_t)`, any other "
        "converted from UTF-8), a parcel built anew (interface token, the two strings, the "
        "64-bit value; sized once) and the one-way transaction. Against the minimal baseline "
        "a ratio counts the property read and the record or parcel as the library's; against "
        "the whole job only what the library does beyond the job. Before boot the library "
        "also runs beside the *floor*, the append without the reservation (below).\n")
    sleep_text = ""
    if notes["sleep"]:
        median, p90, longest, sends_measured, look = notes["sleep"][0]
        medians = [figures[0] for figures in notes["sleep"]]
        sleep_text = (
            f" Measured before the runs, over {sends_measured} sends: the service is asleep "
            f"again {median / 1e3:.1f} µs after it has read a send (median of the first run, "
            f"{min(medians) / 1e3:.1f}–{max(medians) / 1e3:.1f} µs over the runs; 90th "
            f"percentile {p90 / 1e3:.1f} µs, longest {longest / 1e3:.1f} µs; one look at its "
            f"threads takes {look / 1e3:.1f} µs of that).")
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
            line += (f", {sends[name]:,} sends a side per repetition, one send a slice. The "
                     "pause is longer than the service takes to go back to sleep, so it has "
                     "finished with the last message, and short enough that its CPU has only "
                     f"just gone idle.{sleep_text}{paced_looks}")
        elif name == "idle":
            line += (f", {sends[name]:,} sends a side per repetition, one send a slice: every "
                     f"send wakes a service that has slept a millisecond or more.{idle_looks}")
        else:
            line += (f", {sends[name]:,} sends a side per repetition, a batch a slice: the "
                     "service may still be busy with the last send, and the queue may hold "
                     "several.")
        out.append(line)
    out.append("")
    out.append(
        "Every after-boot send that failed is counted (the library's `-EFAULT`, the "
        "baselines' status other than `OK`); a repetition in which either side lost one is "
        "rejected and run again, at most 3 times before the benchmark fails, and so does a "
        "transaction that the service refused. Rejected repetitions are in the last column, "
        "with the sends that they lost. *Runs*: the lowest and highest of the runs' median "
        "ratios.\n")
    out.append("| route | regime | baseline | library | baseline | ratio | ratio min–max | "
               "runs | rejected |")
    out.append("|---|---|---|---:|---:|---:|---:|---:|---:|")
    for label, prefix, detail in MESSAGE_ROUTES:
        for regime, kind, name in message_pairs(prefix, detail):
            out.append(f"| {label} | {regime or 'one process, spool'} | {kind} | "
                       f"{format_summary(summary(timed[name]))} | {rejections(timed[name])} |")
    out.append("")
    out.extend(reservation_text(timed, counts, data_dir))
    headline = []
    for kind, name in (("minimal", f"AfterBoot/700/{HEADLINE_REGIME}"),
                       ("whole-job", f"AfterBootWhole/700/{HEADLINE_REGIME}")):
        figures = summary(timed[name])
        headline.append(f"{in_words(figures)} against the {kind} baseline "
                        f"({format_ns(figures.library)} against {format_ns(figures.baseline)})")
    others = []
    for regime, _ in REGIMES:
        if regime == HEADLINE_REGIME:
            continue
        minimal = summary(timed[f"AfterBoot/700/{regime}"])
        whole = summary(timed[f"AfterBootWhole/700/{regime}"])
        others.append(f"{regime} {in_words(minimal)} and {in_words(whole)}")
    out.append(
        f"**After boot, 700 B detail, in the {HEADLINE_REGIME} regime** (a process that sends "
        f"now and then, to a service that slept before; how deep it slept moves with the "
        f"machine's state, so read the runs): the library costs {headline[0]} and "
        f"{headline[1]}. In the other regimes, against the minimal and the whole-job baseline: "
        f"{'; '.join(others)}.\n")
    out.append("The other routes, each beside its one baseline:\n")
    out.append("| route | library | baseline | ratio | ratio min–max | runs | baseline is |")
    out.append("|---|---:|---:|---:|---:|---:|---|")
    for label, name, what in TIMED_ROUTES:
        out.append(f"| {label} | {format_summary(summary(timed[name]))} | {what} |")
    out.append("")
    return out


def reservation_text(timed, counts, data_dir):
    """What the reservation costs a pre-boot message: the Reservation pairs (the append with
    the reservation beside the append without it) against the library's time of the
    PreBootFloor pairs, repetition by repetition, and its instructions and system calls."""
    out = ["**What the full-disk safety costs.** Each pre-boot message reserves its record's "
           "room (`lseek` + `fallocate`) before it writes, so that a full file system refuses "
           "the record whole instead of tearing it. Against the *floor*, "
           "`bench::bare_spool_append_unreserved` (getuid and open, flock, write, flock, close "
           "of a record built once, no reservation), the append with it "
           "(`bench::bare_spool_append`) runs beside the append without it in pairs of their "
           "own; *costs*: its time less the floor's, per repetition, its median and min–max, "
           "and the runs' medians; *of the message*: that, per repetition, over the library's "
           "time in the pair beside the floor.\n",
           "| detail | library ÷ floor | min–max | runs | the reservation costs | min–max | runs "
           "| of the message | instructions | system calls |",
           "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for detail in RESERVATION_DETAILS:
        floor = summary(timed[f"PreBootFloor/{detail}"])
        pair = timed[f"Reservation/{detail}"]
        costs = {row["key"]: row["library_ns"] - row["baseline_ns"] for row in pair}
        message = {row["key"]: row["library_ns"] for row in timed[f"PreBootFloor/{detail}"]}
        shares = [(key, cost / message[key]) for key, cost in costs.items() if key in message]
        low, high = run_range(costs.items())
        share_low, share_high = run_range(shares)
        system = [heap_and_system_calls(os.path.join(data_dir, f"callgrind.{route}"),
                                        counts[route][2])[3]
                  for route in (f"preboot-bare-{detail}", f"preboot-floor-{detail}")]
        instructions = counts[f"preboot-bare-{detail}"][1] - counts[f"preboot-floor-{detail}"][1]
        out.append(f"| {detail} B | {floor.ratio:.2f} | {floor.low:.2f}–{floor.high:.2f} | "
                   f"{floor.run_low:.2f}–{floor.run_high:.2f} | "
                   f"{format_ns(statistics.median(costs.values()))} | "
                   f"{format_signed_ns(min(costs.values()))} to "
                   f"{format_signed_ns(max(costs.values()))} | "
                   f"{format_signed_ns(low)} to {format_signed_ns(high)} | "
                   f"{statistics.median(share for _, share in shares):.0%} "
                   f"(runs {share_low:.0%}–{share_high:.0%}) | {instructions:,.0f} | "
                   f"{system[0] - system[1]:g} |")
    out.append("")
    out.append("The instructions and system calls are the reservation's under callgrind (the "
               "append with it less the append without it); the time is the kernel's, the file "
               "system's work to reserve the blocks.\n")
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
    """[(label, instructions per call, or None when none of its functions was called)]."""
    counts = inclusive_counts(os.path.join(data_dir, f"callgrind.{route}"))
    rows = []
    for label, names in BREAKDOWN[route]:
        called = any(matches(name, names) for name in counts)
        rows.append((label, matching(counts, names) / calls if called else None))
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


def read_loads(data_dir):
    """The load averages (1, 5 and 15 minutes) when the timed runs started and ended."""
    loads = []
    for name in ("loadavg.txt", "loadavg-end.txt"):
        with open(os.path.join(data_dir, name)) as f:
            loads.append([float(value) for value in f.read().split()[:3]])
    return loads


def read_busy_cpus(data_dir):
    """How many CPUs were busy, on average, in the 2 s before the timed runs: the two "cpu"
    lines of /proc/stat that scripts/bench took, idle and waiting time counted as idle."""
    with open(os.path.join(data_dir, "cpu-before.txt")) as f:
        counts = [[int(value) for value in line.split()[1:]] for line in f if line.strip()]
    before, after = counts[0], counts[1]
    spent = [b - a for a, b in zip(before, after)]
    total = sum(spent)
    idle = spent[3] + spent[4]
    return len(os.sched_getaffinity(0)) * (total - idle) / total if total > 0 else 0.0


# From this many busy CPUs on, just before the timed runs, other work shared the machine.
BUSY_CPUS = 0.5


def noise_text(busy_cpus, loads):
    start, end = loads
    said = (f"{busy_cpus:.1f} of {len(os.sched_getaffinity(0))} CPUs busy in the 2 s before "
            f"them; load average {start[0]:.2f} at their start, {end[0]:.2f} at their end, "
            "the build and their own processes included")
    if busy_cpus < BUSY_CPUS:
        return f"The machine was quiet when the timed runs started ({said}).\n"
    return (f"**The machine was busy when the timed runs started** ({said}): other work shared "
            "it, so the times are noisier than on a quiet machine, and a ratio's spread over the "
            "runs says how far to trust it. The instruction counts are untouched. `bash "
            "scripts/bench` on a quieter machine regenerates every figure.\n")


def machine(data_dir, loads):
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
    return [
        ("CPU", f"{model}, {len(os.sched_getaffinity(0))} CPUs as seen by the process, "
                f"{mhz} MHz"),
        ("memory", memory),
        ("system", f"{platform.system()} {platform.release()} ({platform.machine()})"),
        ("compiler", first_line(["g++", "--version"]) + ", `host` preset (RelWithDebInfo)"),
        ("valgrind", first_line(["valgrind", "--version"])),
        ("file system of the emulated device (spool, log)",
         first_line(["stat", "-f", "-c", "%T", device_root])),
        ("load average when the timed runs started, ended",
         "; ".join(", ".join(f"{value:.2f}" for value in load) for load in loads)),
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


def matches(name, names):
    """Whether |name| is one of |names|; a name ending in * stands for every name that starts
    so."""
    return any(name.startswith(n[:-1]) if n.endswith("*") else name == n for n in names)


def matching(counts, names):
    """The counts of |names| added up."""
    return sum(count for name, count in counts.items() if matches(name, names))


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
    """The values of |key| of the repetitions, in the order of their runs and repetitions."""
    return [row[key] for row in sorted(rows, key=lambda row: row["key"])]


def keys(rows):
    return sorted(row["key"] for row in rows)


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
    runs = len({row["key"][0] for row in processes["Process/AfterBoot"]})
    reps = min(len(rows) for rows in processes.values()) // runs
    out.append(
        "`velk` sends one message per process, so what a message costs in a process that has "
        "just started counts too. **Whole process**: `velk ABCD dddddddddd -42` against "
        "`velk_bare ABCD dddddddddd -42`, a program without libvelk that does what the message "
        "cannot do without, with the same host stand-ins of the platform's libraries: the "
        "read of `sys.boot_completed`, then after boot the lookup of \"velk\", one parcel and "
        "one one-way transaction, before boot `getuid` and open, flock, the reservation, "
        "write, flock and close of the record. Timed from `posix_spawn` to the end of "
        f"`waitpid`, {some['library_calls']} processes of each side per repetition, taking "
        f"turns process by process, their median; {runs} runs of {reps} repetitions, taking "
        "turns with the runs of `velk_benchmark`. What a new process costs moves with the "
        "machine's state (its page cache, its other work) more than any per-call figure: read "
        "the runs' spread. **First message**: `velk_first_call` "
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
    out.append("| | library (`velk`) | bare | ratio | ratio min–max | runs | rejected |")
    out.append("|---|---:|---:|---:|---:|---:|---:|")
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
        out.append(f"| {label} | {format_summary(summary(rows))} | {rejections(rows)} |")
    out.append("")
    out.append("Regimes after boot (those of the time per call): " + "; ".join(
        label for label, _ in FIRST_CALL_REGIMES) + ".\n")

    out.append("**The first message's factor**: first message ÷ the median of the later "
               "ones, per repetition (the two pairs run in the same repetition, each with "
               "processes of its own), its median and min–max over the repetitions, and the "
               "lowest and highest of the runs' medians. The factor follows the machine's "
               "state (how cold its caches and how deep its idle CPUs are when a process "
               "starts) more than the library: the runs' spread says by how much.\n")
    out.append("| regime | library: factor | min–max | runs | bare: factor | min–max | runs |")
    out.append("|---|---:|---:|---:|---:|---:|---:|")
    factor_rows = [(f"after boot, {label.split(':')[0]}", f"AfterBoot{suffix}")
                   for label, suffix in FIRST_CALL_REGIMES]
    factor_rows.append(("before boot", "BeforeBoot"))
    for label, name in factor_rows:
        first = processes[f"FirstMessage/{name}"]
        later = processes[f"LaterMessages/{name}"]
        cells = []
        if keys(first) != keys(later):
            fail(f"the repetitions of FirstMessage/{name} and LaterMessages/{name} differ")
        for key in ("library_ns", "baseline_ns"):
            median, low, high = ratio_spread(side(first, key), side(later, key))
            factors = [f / r for f, r in zip(side(first, key), side(later, key))]
            run_low, run_high = run_range(zip(keys(first), factors))
            cells.append(f"{median:.1f} | {low:.1f}–{high:.1f} | {run_low:.1f}–{run_high:.1f}")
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
        figures = summary(processes[first_name])
        out.append(f"| {state_label}: nothing paid before | {format_ns(figures.library)} | "
                   f"{format_ns(figures.baseline)} | "
                   f"{format_ratio(figures.ratio, figures.low, figures.high)} | | | | |")
        for label, name in rows:
            figures = summary(processes[name])
            if keys(processes[first_name]) != keys(processes[name]):
                fail(f"the repetitions of {first_name} and {name} differ")
            cells = []
            for key in ("library_ns", "baseline_ns"):
                saved = [f - r for f, r in zip(side(processes[first_name], key),
                                               side(processes[name], key))]
                cells.append(f"{format_signed_ns(statistics.median(saved))} | "
                             f"{format_signed_ns(min(saved))} to {format_signed_ns(max(saved))}")
            out.append(f"| {state_label}: {label} | {format_ns(figures.library)} | "
                       f"{format_ns(figures.baseline)} | "
                       f"{format_ratio(figures.ratio, figures.low, figures.high)} | {cells[0]} | "
                       f"{cells[1]} |")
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
               "min–max, and the runs' medians' lowest and highest.\n")
    out.append("| | first side | second side | ratio | ratio min–max | runs | rejected |")
    out.append("|---|---:|---:|---:|---:|---:|---:|")
    for label, name in MINIMAL_PAIRS:
        rows = processes[name]
        out.append(f"| {label} | {format_summary(summary(rows))} | {rejections(rows)} |")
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
        f"A whole `velk` process takes {in_words(ratio)} times `velk_minimal`'s time, and "
        f"`velk_bare` {in_words(bare_ratio)} times: the gap is libstdc++ and the stand-ins' "
        f"load cost, which `velk_bare` pays too, so that `velk` ÷ `velk_bare`, "
        f"{in_words(lib_ratio)}, hides it. The time ratio moves with the machine's state from "
        "run to run; the instructions do not: of the "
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


def judge(sign, target, values):
    """Whether every value of the heap states holds the figure: at most or at least it."""
    return max(values) <= target if sign == "≤" else min(values) >= target


def heap_range(counts, states, route):
    """The instructions per call of |route| in the first heap state and in every other one
    counted ([first, ...]), each the whole call."""
    first = counts[route][1]
    return [first] + [collected / seed_calls for _, collected, seed_calls in
                      states.get(route, [])]


def spread_text(values):
    return f"{min(values):,.0f}–{max(values):,.0f}" if len(values) > 1 else "not varied"


def instructions_section(counts, data_dir, misses):
    """The section "Instructions per call"; every figure to hold that a heap state misses is
    added to |misses|."""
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
               "that object, the platform headers' inline code compiled into it included), "
               "reported, not held. What a call costs in the heap moves with the heap's state: "
               "every message route and every route with a figure to hold is counted again "
               "after `velk_instructions --heap SEED` has left the heap in another state "
               f"(seeds {', '.join(map(str, seeds))}: a few hundred blocks of a spread of "
               "sizes, about half freed again), and the *min–max* columns give the range over "
               "those states and the first one: the states measured here, not every state a "
               "heap can be in (another build folder or environment moves the first one). "
               "Each figure to hold is judged on the worst of them.\n")
    out.append("| route | library: whole call | min–max over heap states | to hold | judged on "
               "the worst | libvelk.so itself | min–max | minimal baseline | whole-job "
               "baseline |")
    out.append("|---|---:|---:|---:|---|---:|---:|---:|---:|")
    verdicts = []
    for label, library, bare, whole_job, target in COUNTED_ROUTES:
        for route in (library, bare, whole_job):
            if route is not None and route not in counts:
                fail(f"no instruction count of {route}")
        _, lib, route_calls = counts[library]
        wholes = heap_range(counts, states, library)
        owns = [libvelk_own(os.path.join(data_dir, f"callgrind.{library}"),
                            round(lib * route_calls)) / route_calls]
        for seed, collected, seed_calls in states.get(library, []):
            owns.append(libvelk_own(os.path.join(data_dir, f"callgrind.{library}.heap{seed}"),
                                    collected) / seed_calls)
        whole_job_text = f"{counts[whole_job][1]:,.0f}" if whole_job else ""
        target_text = verdict = ""
        if target is not None:
            sign, value = target
            held = judge(sign, value, wholes)
            verdicts.append(held)
            target_text = f"{sign} {value:,}"
            verdict = "met" if held else "**missed**"
            if not held:
                worst = max(wholes) if sign == "≤" else min(wholes)
                misses.append(f"{label}: {worst:,.0f} instructions in its worst heap state, "
                              f"to hold {sign} {value:,}")
        out.append(f"| {label} | {lib:,.0f} | {spread_text(wholes)} | {target_text} | "
                   f"{verdict} | {owns[0]:,.0f} | {spread_text(owns)} | "
                   f"{counts[bare][1]:,.0f} | {whole_job_text} |")
    out.append("")
    out.append(f"With the population set, judged on the worst of {len(seeds) + 1} heap states, "
               f"{sum(verdicts)} of the {len(verdicts)} figures to hold are met.\n")
    out.append("Baselines: the minimal pre-boot one is `bench::bare_spool_append` (getuid and "
               "the seven calls on the spool file), the minimal after-boot one "
               "`bench::BareSend::send` (lookup and send of a parcel built beforehand); the "
               "whole-job ones are `bench::whole_job_spool_message` and `bench::whole_job_send` "
               "(the property read, the caller check and the file-size limit or the descriptor "
               "0 check and the lookup, the record or the two `String16` and the parcel made "
               "anew, as under \"Time per call\"); the small routes' is an empty call "
               "(`bench::empty_call`), the written line's `bench::bare_log_line`.\n")

    out.extend(string16_text(counts, states, misses))
    out.extend(roads_text(counts, states))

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
    for label, library, bare, whole_job, _ in COUNTED_ROUTES:
        if whole_job is None:
            continue
        blocks, reallocs, frees, system, made_by = heap_and_system_calls(
            os.path.join(data_dir, f"callgrind.{library}"), counts[library][2])
        base = heap_and_system_calls(os.path.join(data_dir, f"callgrind.{bare}"),
                                     counts[bare][2])
        job = heap_and_system_calls(os.path.join(data_dir, f"callgrind.{whole_job}"),
                                    counts[whole_job][2])
        out.append(f"| {label} | {blocks:g} | {made_by} | {reallocs:g} | {frees:g} | "
                   f"{system:g} | {base[0]:g} | {base[1]:g} | {base[2]:g} | {base[3]:g} | "
                   f"{job[0]:g} | {job[3]:g} |")
    out.append("")
    return out


def string16_text(counts, states, misses):
    """The host's String16 from UTF-8 beside Android 9's, and the check that it costs as
    much, within STRING16_FACTOR."""
    low = ANDROID9_STRING16_700 / STRING16_FACTOR
    high = ANDROID9_STRING16_700 * STRING16_FACTOR
    out = [f"**The host's `String16` against Android 9's.** Every after-boot message converts "
           "its feature and detail to UTF-16, and on a device that conversion is Android 9's "
           "`String16(const char*, size_t)`: the host's figures stand for a device's only if "
           "the stand-in costs what that costs. Counted inside `bench::string16_units` (a "
           "`String16` made from the detail's 700 bytes, its size read, freed); Android 9's "
           f"count of the same conversion, {ANDROID9_STRING16_700:,}, was measured outside the "
           "project (\"On a device\", below). The check: the stand-in's count, in every heap "
           f"state, within a factor of {STRING16_FACTOR:g} of Android 9's ({low:,.0f} to "
           f"{high:,.0f}).\n",
           "| conversion | host stand-in | min–max over heap states | Android 9 | stand-in ÷ "
           "Android 9 | within the factor |",
           "|---|---:|---:|---:|---:|---|"]
    for label, route, android9 in STRING16_ROUTES:
        if route not in counts:
            fail(f"no instruction count of {route}")
        values = heap_range(counts, states, route)
        cells = "not measured | | "
        if android9 is not None:
            held = low <= min(values) and max(values) <= high
            cells = (f"{android9:,} | {values[0] / android9:.2f} | "
                     + ("yes" if held else "**no**: the host's after-boot figures are not a "
                        "device's"))
            if not held:
                misses.append(f"{label}: the stand-in counts {spread_text(values)}, outside "
                              f"{low:,.0f}–{high:,.0f} (Android 9's {android9:,} within a "
                              f"factor of {STRING16_FACTOR:g})")
        out.append(f"| {label} | {values[0]:,.0f} | {spread_text(values)} | {cells} |")
    out.append("")
    return out


def roads_text(counts, states):
    """The 700-byte detail after boot on its road before ASCII was widened and after."""
    out = ["**The detail's road after boot, 700 B, before and after ASCII was widened.** "
           "*Before*: feature and detail always converted from UTF-8 "
           "(`bench::whole_job_send_converting`); *after*: a text of ASCII bytes widened into "
           "UTF-16 units and copied into its `String16`, any other converted "
           "(`bench::whole_job_send`). Both are the whole job done bare through today's "
           "stand-ins, without the library's own work, so that both roads are measured live "
           "on the same `String16`; beside them the library's whole call, on its road of "
           "today. A detail with a two-byte character in every ten takes the conversion on "
           "both roads: that is Android 9's cost of a text that is not ASCII.\n",
           "| detail | before: converted | min–max | after: ASCII widened | min–max | after − "
           "before | the library's whole call | min–max |",
           "|---|---:|---:|---:|---:|---:|---:|---:|"]
    for label, before, after, library in ROADS:
        for route in (before, after, library):
            if route not in counts:
                fail(f"no instruction count of {route}")
        values = [heap_range(counts, states, route) for route in (before, after, library)]
        change = values[1][0] - values[0][0]
        out.append(f"| {label} | {values[0][0]:,.0f} | {spread_text(values[0])} | "
                   f"{values[1][0]:,.0f} | {spread_text(values[1])} | "
                   f"{'−' if change < 0 else '+'}{abs(change):,.0f} | {values[2][0]:,.0f} | "
                   f"{spread_text(values[2])} |")
    out.append("")
    return out


def kept_for_speed_section():
    """What each form that stays for speed saves: constants, measured when it was judged."""
    out = ["## What the forms kept for speed save\n",
           "These forms of the library stay for speed, each because it saves at least 1 % of its "
           "call's time. Each was measured when it was judged, not by "
           "`scripts/bench`: libvelk.so built with and without it, swapped into "
           "`velk_instructions` (the whole call's instructions) and `velk_benchmark` (time per "
           "call: after boot back to back; before boot, the library against the bare spool "
           "calls); the comment beside each in the code gives the same figures.\n",
           "| form | where | route | instructions with | without | time with | without | "
           "measured at |",
           "|---|---|---|---:|---:|---:|---:|---|"]
    for form, where, route, with_count, without_count, with_time, without_time, commit \
            in KEPT_FOR_SPEED:
        out.append(f"| {form} | {where} | {route} | {with_count} | {without_count} | "
                   f"{with_time} | {without_time} | {commit} |")
    out.append("")
    return out


def device_section(counts, data_dir):
    """The section "On a device": what the host does not model, and Android 9's own costs."""
    lookup = dict(breakdown(data_dir, "afterboot-10", counts["afterboot-10"][2]))
    check = lookup["of which the service manager's `checkService`"]
    whole = counts["afterboot-10"][1]
    string16 = counts["string16-700"][1]
    out = ["## On a device\n",
           "The host's after-boot figures are a lower bound of a device's, for two reasons "
           "that no run here can measure.\n",
           "**The lookup per message is a binder round trip there.** Each after-boot message "
           "looks \"velk\" up (`defaultServiceManager` + `checkService`). On a device "
           "`checkService` is a synchronous binder transaction to the service manager's "
           "process: the caller's thread blocks in the driver while the service manager is "
           "woken, finds the name and replies, a switch to another process and back for every "
           "message. The host's service manager is in the caller's own process: the lookup "
           "makes one `stat` (the service folder) and one `recv` (whether the kept connection "
           f"still stands); `checkService` is {check:,.0f} of the {whole:,.0f} instructions of "
           "a 10 B message, and no other process runs. Nothing in this report holds the "
           "device's round trip.\n",
           "**Android 9's `String16` costs more than the stand-in of that time.** Measured "
           "outside the project (not by `scripts/bench`), the library's conversion and parcel "
           "sequence for one message (two `String16(text, n)`, the parcel, the interface "
           "token, the strings, the value) run on Android 9's own libutils (String16, Unicode, "
           "SharedBuffer) and libbinder's Parcel, built on a machine of this kind, and on the "
           "host stand-ins as they were then; both wrote byte-identical parcels. Instructions:"
           "\n",
           "| sequence | stand-ins then | Android 9 | Android 9 ÷ stand-ins |",
           "|---|---:|---:|---:|"]
    for label, host, android9 in ANDROID9_SEQUENCES:
        out.append(f"| {label} | {host:,} | {android9:,} | {android9 / host:.1f} |")
    out.append("")
    out.append(
        "Android 9's `String16(const char*, size_t)` makes two passes over the text, each "
        "decoding every character through a call: a pass that counts the UTF-16 units, then, "
        "once the buffer is allocated, the pass that converts. At 700 B that is "
        f"{ANDROID9_STRING16_700 / 8458:.1f} times the one-pass stand-in of that time, and the "
        f"whole sequence {34451 / 10093:.1f} times. The stand-in here now counts "
        f"{string16:,.0f} for the same conversion ({string16 / ANDROID9_STRING16_700:.2f} of "
        "Android 9's; the check above). So: the after-boot figures of this report are what "
        "the host's stand-ins cost, a lower bound of what a device pays; the before-boot "
        "route's calls are the C library's and the kernel's, through the host's property "
        "store, which is a stand-in too.\n")
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--data", required=True)
    parser.add_argument("--report", required=True)
    parser.add_argument("--plot", required=True)
    parser.add_argument("--sender-plot", required=True)
    args = parser.parse_args()
    data = args.data

    timed = read_pairs(run_files(data, "routes") + [(1, os.path.join(data, "factory.out"))])
    processes = read_pairs(run_files(data, "per-process"))
    counts = read_instructions(os.path.join(data, "instructions.txt"))
    spool_rates = read_scaling(os.path.join(data, SCALING_ROUTES["spool"][0]))
    service_rates = read_scaling(os.path.join(data, SCALING_ROUTES["service"][0]))
    properties = read_properties(os.path.join(data, "properties.out"))
    plot_scaling(spool_rates, "spool", args.plot)
    plot_scaling(service_rates, "service", args.sender_plot)
    message_names = [name for _, prefix, detail in MESSAGE_ROUTES
                     for _, _, name in message_pairs(prefix, detail)]
    for name in message_names + [pair for _, pair, _ in TIMED_ROUTES] + [
            f"Reservation/{detail}" for detail in RESERVATION_DETAILS]:
        if name not in timed:
            fail(f"no timing of {name}")
    loads = read_loads(data)

    out = []
    out.append("# Benchmark results\n")
    out.append("Written by `bash scripts/bench`; do not edit. Every figure of the library stands "
               "beside its bare baseline, the two taking turns within each repetition: the ratio "
               "is taken per repetition, and the tables give the median of those ratios and "
               "their spread, the lowest and highest, and the spread of the runs' medians. "
               "Absolute times move with the machine's state from run to run; the ratios much "
               "less. Instruction counts come from callgrind and do not move, except with the "
               "heap's state, which they give.\n")
    out.append(noise_text(read_busy_cpus(data), loads))

    out.append("## Machine\n")
    out.append("| | |\n|---|---|")
    for name, value in machine(data, loads):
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

    out.extend(time_per_call_section(timed, counts, data))

    out.extend(process_section(processes, data))
    out.extend(scaling_section(spool_rates, service_rates))
    misses = []
    out.extend(instructions_section(counts, data, misses))

    out.append("## Where the instructions go, and the floors\n")
    for route, title in (("preboot-10", "Pre-boot message, 10 B detail"),
                         ("afterboot-10", "After-boot message, 10 B detail"),
                         ("afterboot-700", "After-boot message, 700 B detail")):
        total = counts[route][1]
        out.append(f"**{title}**: {total:,.0f} instructions per call, of which\n")
        out.append("| part | instructions per call | share |")
        out.append("|---|---:|---:|")
        for label, part in breakdown(data, route, counts[route][2]):
            if part is None:
                out.append(f"| {label} | not called | |")
            else:
                out.append(f"| {label} | {part:,.0f} | {part / total:.0%} |")
        out.append("")
    pre = dict(breakdown(data, "preboot-10", counts["preboot-10"][2]))
    after = dict(breakdown(data, "afterboot-10", counts["afterboot-10"][2]))
    bare = dict(breakdown(data, "afterboot-bare-10", counts["afterboot-bare-10"][2]))
    alloc = pre["heap buffer of the spool record (`malloc` + `free`)"]
    lookup = after["service lookup per message (`Connection::bindService`)"]
    release = after["connection released (`~Connection`)"]
    bare_lookup = bare["the service manager's `checkService`"]
    if None in (alloc, lookup, release, bare_lookup):
        fail("a part of the floors below matched no function: update BREAKDOWN")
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
    out.extend(kept_for_speed_section())
    out.extend(device_section(counts, data))
    with open(args.report, "w") as f:
        f.write("\n".join(out))
    if misses:
        print(f"report: wrote {args.report}, but {len(misses)} figures to hold are missed:",
              file=sys.stderr)
        for miss in misses:
            print(f"report:   {miss}", file=sys.stderr)
        sys.exit(3)


if __name__ == "__main__":
    main()
