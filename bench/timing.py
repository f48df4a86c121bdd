"""Times of our benchmark programs and of their peers, all in milliseconds."""

import contextlib
import json
import subprocess
import sys
import tempfile
import time
import timeit

SORVEL = "build/release/bin/sorvel"
MILLISECONDS = {"ns": 1e-6, "us": 1e-3, "ms": 1, "s": 1e3}


def sorvel_times(name):
    """The best time of each benchmark of the program `name`_bench."""
    report = subprocess.check_output([
        f"build/release/bench/{name}_bench", "--benchmark_format=json",
        "--benchmark_repetitions=7", "--benchmark_min_time=0.2",
        "--benchmark_enable_random_interleaving=true"])
    best = {}
    for run in json.loads(report)["benchmarks"]:
        if run.get("error_occurred"):
            sys.exit(f"{run['name']}: {run['error_message']}")
        if run["run_type"] == "iteration":
            taken = run["cpu_time"] * MILLISECONDS[run["time_unit"]]
            best[run["name"]] = min(taken, best.get(run["name"], taken))
    return best


def peer_time(work, calls=10):
    """The best time of one call of `work`."""
    return min(timeit.repeat(work, timer=time.process_time, number=calls, repeat=7)) / calls * 1000


def process_times(commands, warmup=10, runs=None):
    """The median wall time of each command, as a whole process: of `runs` runs, where it is
    given, and otherwise of as many as hyperfine takes."""
    counted = [f"--runs={runs}"] if runs else []
    with tempfile.NamedTemporaryFile() as report:
        subprocess.run(["hyperfine", "--shell=none", f"--warmup={warmup}", "--style=none", *counted,
                        f"--export-json={report.name}", *commands], check=True, capture_output=True)
        return [run["median"] * 1000 for run in json.load(report)["results"]]


@contextlib.contextmanager
def empty_program():
    """The path of a C++ program that does nothing."""
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run(["g++", "-O2", "-xc++", "-", "-o", f"{folder}/empty"], check=True,
                       input=b"#include <iostream>\nint main() {}\n")
        yield f"{folder}/empty"
