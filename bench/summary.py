#!/usr/bin/env python3
"""Prints bench/run's summary table from Google Benchmark JSON files.

    bench/summary.py RESULTS_FOLDER

Reads every *.json file in the folder (one per benchmark program) and prints
one row per benchmark: our figure, the peer's, their ratio and the target.
Exit status: 0 when every target is met, 1 when one is missed.
"""
import json, math, os, sys

# Rows from Google Benchmark JSON files. NAME is ours; NAME@PEER the same work
# by PEER. Times are real time per iteration (the mean of repetitions when
# there are any), shown in ms. Counters: target_ratio on a peer row (largest
# acceptable ours/peer), target_ms on any row, and target_C / target_min_C
# for a counter C of the same row.
UNIT = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
if sys.argv[1:] in (["-h"], ["--help"]):
    print(__doc__.strip())
    sys.exit(0)
if len(sys.argv) != 2 or sys.argv[1].startswith("-"):
    print(__doc__.strip(), file=sys.stderr)
    sys.exit(2)
results = sys.argv[1]
rows = {}   # name -> dict(ms=..., counters=..., error=...)
order = []

# Google Benchmark appends its run settings to the name ("/iterations:3",
# "/real_time", ...); they are not part of the benchmark's identity.
SETTINGS = ("iterations:", "repeats:", "threads:", "min_time:", "min_warmup_time:")
def base_name(name):
    parts = [p for p in name.split("/")
             if not p.startswith(SETTINGS) and p not in ("real_time", "process_time", "manual_time")]
    # NAME@PEER/args pairs with NAME/args: keep the peer in the first part.
    return "/".join(parts)

for fname in sorted(os.listdir(results)):
    if not fname.endswith(".json"):
        continue
    try:
        with open(os.path.join(results, fname)) as f:
            data = json.load(f)
    except (OSError, ValueError) as e:
        print(f"bench/run: cannot read {fname}: {e}", file=sys.stderr)
        continue
    entries = data.get("benchmarks", [])
    has_mean = {b.get("run_name") for b in entries if b.get("aggregate_name") == "mean"}
    for b in entries:
        run = b.get("run_name", b["name"])
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") != "mean":
                continue
        elif run in has_mean:
            continue
        row = {"error": b.get("error_message") if b.get("error_occurred") else None}
        row["ms"] = b.get("real_time", 0) * UNIT.get(b.get("time_unit", "ns"), 1e-6)
        row["counters"] = {k: v for k, v in b.items() if isinstance(v, (int, float))
                           and not isinstance(v, bool)
                           and k not in ("real_time", "cpu_time", "iterations", "repetitions",
                                         "repetition_index", "threads", "family_index",
                                         "per_family_instance_index")}
        name = base_name(run)
        if name not in rows:
            order.append(name)
        rows[name] = row

def peer_key(name):
    first, _, rest = name.partition("/")
    fam, _, peer = first.partition("@")
    return fam + ("/" + rest if rest else ""), peer

def fmt(v):
    if v is None:
        return "-"
    if v == 0 or 0.01 <= abs(v) < 1e6:
        return f"{v:.3g}" if abs(v) < 100 else f"{v:.0f}"
    return f"{v:.3g}"

table = [("benchmark", "ours", "peer", "ratio", "target", "result")]
missed = False
def add(name, ours, peer, ratio, target, ok):
    global missed
    if ok is False:
        missed = True
    table.append((name, ours, peer, ratio, target,
                   "" if ok is None else ("ok" if ok else "MISSED")))

for name in order:
    if peer_key(name)[1]:
        continue
    r = rows[name]
    peers = [n for n in order if peer_key(n)[1] and peer_key(n)[0] == name]
    ours = "skipped" if r["error"] else fmt(r["ms"]) + " ms"
    if not peers:
        t = r["counters"].get("target_ms")
        ok = None if t is None or r["error"] else r["ms"] <= t
        add(name, ours, "-", "-", f"<= {fmt(t)} ms" if t is not None else "-", ok)
    for p in peers:
        pr = rows[p]
        label = f"{name} vs {peer_key(p)[1]}"
        t = pr["counters"].get("target_ratio")
        if r["error"] or pr["error"] or not pr["ms"]:
            add(label, ours, "skipped" if pr["error"] else fmt(pr["ms"]) + " ms", "-",
                f"<= {fmt(t)}" if t is not None else "-", None)
            continue
        ratio = r["ms"] / pr["ms"]
        ok = None if t is None else ratio <= t
        add(label, ours, fmt(pr["ms"]) + " ms", f"{ratio:.2f}", f"<= {fmt(t)}" if t is not None else "-", ok)
    for c, v in sorted(r["counters"].items()):
        for key, cmp, sign in ((f"target_{c}", lambda a, b: a <= b, "<="),
                               (f"target_min_{c}", lambda a, b: a >= b, ">=")):
            if key in r["counters"] and not c.startswith("target_"):
                t = r["counters"][key]
                add(f"{name} [{c}]", fmt(v), "-", "-", f"{sign} {fmt(t)}", cmp(v, t))

widths = [max(len(row[i]) for row in table) for i in range(6)]
for i, row in enumerate(table):
    print("  ".join(cell.ljust(widths[k]) if k == 0 else cell.rjust(widths[k])
                    for k, cell in enumerate(row)).rstrip())
    if i == 0:
        print("  ".join("-" * w for w in widths))
sys.exit(1 if missed else 0)
