"""Parsing: that its time grows linearly, and how it compares with CPython's `ast.parse`."""

import argparse
import ast
import inspect
import json
import subprocess
import sys
import time
import timeit

SIZE = 44_000
MOST_GROWTH = 12


def sorvel_times():
    """The best CPU time of each benchmark, in milliseconds."""
    report = subprocess.check_output([
        "build/release/bench/parse_bench", "--benchmark_format=json",
        "--benchmark_repetitions=7", "--benchmark_min_time=0.2",
        "--benchmark_enable_random_interleaving=true"])
    best = {}
    for run in json.loads(report)["benchmarks"]:
        if run.get("error_occurred"):
            sys.exit(f"{run['name']}: {run['error_message']}")
        if run["run_type"] == "iteration":
            best[run["name"]] = min(run["cpu_time"], best.get(run["name"], float("inf")))
    return best


def python_time():
    """The same for the whole statements in the first 44 KB of a module of Python's own library."""
    source = inspect.getsource(argparse)
    lines = source.splitlines(keepends=True)
    prefixes = ("".join(lines[:statement.end_lineno]) for statement in ast.parse(source).body)
    text = max((prefix for prefix in prefixes if len(prefix) <= SIZE), key=len)
    runs = timeit.repeat(lambda: ast.parse(text), timer=time.process_time, number=10, repeat=7)
    return min(runs) / 10 * 1000


def main():
    ours, theirs = sorvel_times(), python_time()
    print(f"standard library: {ours['standard_library']:.2f} ms")
    met = True
    for kind in ("valid", "broken"):
        small, large = ours[f"{kind}/{SIZE}"], ours[f"{kind}/{10 * SIZE}"]
        print(f"{kind} text: 44 KB in {small:.2f} ms, ten times as much in {large / small:.1f} "
              f"times as long (at most {MOST_GROWTH})")
        met &= large / small <= MOST_GROWTH
    ratio = ours[f"valid/{SIZE}"] / theirs
    print(f"ast.parse: 44 KB in {theirs:.2f} ms; sorvel takes {ratio:.2f} of that (under 1)")
    return 0 if met and ratio < 1 else 1


if __name__ == "__main__":
    sys.exit(main())
