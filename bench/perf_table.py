# SPDX-License-Identifier: GPL-3.0-or-later
"""Prints the performance table from the JSON files the benchmarks wrote (one per
benchmark program, named after it): each row as measured, beside its goal, and
whether the goal is met. Called by perf_table.sh."""
import json
import os
import re
import sys

NOT_MEASURED = "not measured"


def load(folder):
    """Runs by name ("Voice/cubic/memory/64"), options such as /iterations:1 left out.
    Of repeated runs the fastest is kept: on a shared machine the others measure
    the neighbours as well."""
    runs = {}
    for file in sorted(os.listdir(folder)):
        if not file.endswith(".json"):
            continue
        try:
            with open(os.path.join(folder, file)) as f:
                data = json.load(f)
        except (OSError, ValueError):
            continue
        for run in data.get("benchmarks", []):
            if run.get("run_type", "iteration") != "iteration" or run.get("error_occurred"):
                continue
            name = run.get("run_name", run["name"])
            name = re.sub(r"/(iterations|min_time|repeats|real_time|manual_time|threads)(:[^/]*)?", "", name)
            if name not in runs or run["real_time"] < runs[name]["real_time"]:
                runs[name] = run
    return runs


def microseconds(run):
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[run.get("time_unit", "ns")]
    return run["real_time"] * scale


def main(folder):
    runs = load(folder)
    rows = []

    def row(what, measured, goal, met):
        rows.append((what, measured, goal, NOT_MEASURED if measured == NOT_MEASURED else ("met" if met else "not met")))

    for name, what, goal in (("IdleBlock", "idle instance, effects off, 512 frames at 44.1 kHz", 10.0),
                             ("EffectsOnBlock", "idle instance, every effect on", 60.0)):
        if name in runs:
            us = microseconds(runs[name])
            row(what, "%.2f us per block" % us, "<= %g us" % goal, us <= goal)
        else:
            row(what, NOT_MEASURED, "<= %g us" % goal, False)

    # The cabinet: the convolution benchmark's own figure, else the two bare convolvers.
    cabinet = None
    if "CabinetPerSample" in runs and "core_percent_48k" in runs["CabinetPerSample"]:
        cabinet = runs["CabinetPerSample"]["core_percent_48k"]
        source = "CabinetPerSample"
    elif "TwoCabinetConvolvers" in runs:
        # One iteration is one sample of each channel.
        cabinet = microseconds(runs["TwoCabinetConvolvers"]) * 1e-6 * 48000.0 * 100.0
        source = "TwoCabinetConvolvers"
    what = "cabinet, one sample at a time, share of a core at 48 kHz"
    if cabinet is None:
        row(what, NOT_MEASURED, "<= 1 %", False)
    else:
        row(what, "%.2f %% (%s)" % (cabinet, source), "<= 1 %", cabinet <= 1.0)

    def voice_ns(kernel, source, voices):
        run = runs.get("Voice/%s/%s/%d" % (kernel, source, voices))
        if run is None or "ns_per_voice_sample" not in run:
            return None
        return run["ns_per_voice_sample"]   # already nanoseconds per voice-sample

    cubic = voice_ns("cubic", "memory", 64)
    what = "a voice, cubic, from memory, 64 voices"
    if cubic is None:
        row(what, NOT_MEASURED, "<= 12 ns", False)
    else:
        bare = voice_ns("bare", "memory", 64)
        text = "%.2f ns per voice-sample" % cubic
        if bare:
            text += " (bare 4-point voice %.2f)" % bare
        row(what, text, "<= 12 ns", cubic <= 12.0)

    kernels = ("linear", "cubic", "optimal")
    streamed = []
    for voices in (64, 256):
        for kernel in kernels:
            memory, stream = voice_ns(kernel, "memory", voices), voice_ns(kernel, "streamed", voices)
            if memory and stream:
                streamed.append((stream / memory, "%s at %d" % (kernel, voices)))
    what = "streamed / memory, every kernel, 64 and 256 voices"
    if streamed:
        worst = max(streamed)
        row(what, "up to %.2f (%s); %s" % (worst[0], worst[1], ", ".join("%.2f" % r for r, _ in streamed)),
            "<= 1.3", worst[0] <= 1.3)
    else:
        row(what, NOT_MEASURED, "<= 1.3", False)

    scaling = []
    for kernel in kernels:
        for source in ("memory", "streamed"):
            few, many = voice_ns(kernel, source, 64), voice_ns(kernel, source, 256)
            if few and many:
                scaling.append((many / few, "%s %s" % (kernel, source)))
    what = "256 voices / 64 voices per voice-sample"
    if scaling:
        worst = max(scaling)
        row(what, "up to %.2f (%s)" % worst, "<= 1.2", worst[0] <= 1.2)
    else:
        row(what, NOT_MEASURED, "<= 1.2", False)

    what = "memory of one instance with a small instrument"
    sizes = []
    for rate in (44100, 48000):
        run = runs.get("InstanceMemory/rate:%d" % rate) or runs.get("InstanceMemory/%d" % rate)
        if run is not None and "bytes" in run:
            sizes.append((rate, run["bytes"] / (1024.0 * 1024.0)))
    if sizes:
        text = ", ".join("%.1f MB at %g kHz" % (mb, rate / 1000.0) for rate, mb in sizes)
        row(what, text, "<= 12 MB", max(mb for _, mb in sizes) <= 12.0)
    else:
        row(what, NOT_MEASURED, "<= 12 MB", False)

    widths = [max(len(r[i]) for r in rows + [("what", "measured", "goal", "")]) for i in range(4)]
    line = "| %s | %s | %s | %s |"
    print(line % tuple(h.ljust(w) for h, w in zip(("what", "measured", "goal", ""), widths)))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print(line % tuple(v.ljust(w) for v, w in zip(r, widths)))
    met = sum(1 for r in rows if r[3] == "met")
    print("\n%d of %d goals met" % (met, len(rows)))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
