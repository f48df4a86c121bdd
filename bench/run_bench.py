"""Whole runs: under `auto`, each program at several sizes and lengths against the best of the named
engines; and a run with no watch, its peak memory over ten million steps against that over a
hundred thousand, on each engine, since the engine that a run chooses depends on how many steps it
expects."""

import re
import statistics
import subprocess
import sys
import tempfile
import time

from timing import SORVEL

SHORT, LONG = 100_000, 10_000_000
MOST_GROWTH = 1.05
MOST_TIMES_BEST = 1.2
# A run is timed at least so many times, and a short one until it has taken so many seconds in all,
# for a few runs of some milliseconds tell mostly the noise of starting a process.
ROUNDS = 5
MOST_ROUNDS = 40
# `auto` and the best named engine are timed in turn at least so many times, since a whole run here
# may take a third more or less than the one before it.
TURNS = 9
LEAST_SECONDS = 0.5
NAMED = ("bytecode", "wasm", "interpret")

DOCUMENT = """state n = 0
state x = 0.5
every none {
  n <- n + 1
  x <- 3.9 * x * (1.0 - x)
}
main = [n, x]
"""

PEAK = """import resource, subprocess, sys
subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)"""

# Each program of bench/ with the sides that replace its own, and the lengths of its runs; a
# program without updates has none. A draft counts its own steps up to its `steps`, which a shorter
# length cuts short.
SIZES = {
    "heat_clauses": ([8, 64, 512], [1, 30, 300]),
    "heat_if": ([8, 64, 512], [1, 30, 300]),
    "heat_draft": ([8, 64, 512], [1, 30, 300]),
    "life": ([8, 64, 512], [1, 30, 300]),
    "life_draft": ([8, 64, 512], [1, 30, 300]),
    "nbody": ([16, 256, 2048], [1, 10]),
    "nbody_draft": ([16, 256, 2048], [1, 10]),
    "mandelbrot": ([16, 128, 1024], [None]),
    "mandelbrot_draft": ([16, 128, 1024], [None]),
    "lorenz": ([None], [10, 10_000, 1_000_000, 5_000_000]),
    "lorenz_draft": ([None], [10, 10_000, 1_000_000, 5_000_000]),
}


def peak_kilobytes(document, engine, steps):
    """In a process of its own, since a peak counts over all the children that were waited for."""
    command = [sys.executable, "-c", PEAK, SORVEL, "run", document, "--steps", str(steps),
               "--strategy", f"engine={engine}"]
    return int(subprocess.check_output(command))


def memory_stays():
    worst = 0
    with tempfile.NamedTemporaryFile("w", suffix=".sorv") as document:
        print(DOCUMENT, file=document, flush=True)
        for engine in ("bytecode", "wasm"):
            short, long = (peak_kilobytes(document.name, engine, steps) for steps in (SHORT, LONG))
            worst = max(worst, long / short)
            print(f"{engine}: peak memory {short} kB over {SHORT:,} steps, {long} kB over "
                  f"{LONG:,} steps, {long / short:.3f} times (at most {MOST_GROWTH})")
    return worst <= MOST_GROWTH


def best_seconds(command, within=None):
    """The best wall time of a few whole runs; None once a run fails or takes longer than
    `within`, as the evaluator does where a large field meets its step ceiling."""
    best, spent, rounds = float("inf"), 0.0, 0
    while rounds < ROUNDS or (spent < LEAST_SECONDS and rounds < MOST_ROUNDS):
        rounds += 1
        begun = time.perf_counter()
        try:
            ended = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   timeout=within)
        except subprocess.TimeoutExpired:
            return None
        if ended.returncode != 0:
            return None
        taken = time.perf_counter() - begun
        best, spent = min(best, taken), spent + taken
    return best


def median_in_turn(commands):
    """The median wall time of each command, timed one after another in each round, so that a
    while in which something else keeps the machine busy weighs on them alike. Runs of a few
    milliseconds differ by a fifth from one to the next, so their fastest tells little. Every
    other round takes them in the reverse order, since here the same command timed first and
    timed second in each round came out up to a tenth apart over forty rounds."""
    taken, spent = [[] for _ in commands], 0.0
    while len(taken[0]) < TURNS or (spent < LEAST_SECONDS * len(commands)
                                     and len(taken[0]) < MOST_ROUNDS):
        order = list(zip(taken, commands))
        if len(taken[0]) % 2 == 1:
            order.reverse()
        for times, command in order:
            begun = time.perf_counter()
            subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            times.append(time.perf_counter() - begun)
            spent += times[-1]
    return [statistics.median(times) for times in taken]


def auto_keeps_up():
    """Whether `auto` takes at most so many times the best named engine, everywhere."""
    worst = 0
    print(f"{'program':<14}{'side':>6}{'steps':>10}{'auto ms':>10}{'best':>11}{'ms':>9}"
          f"{'× best':>8}")
    for program, (sides, lengths) in SIZES.items():
        with open(f"bench/{program}.sorv") as source:
            text = source.read()
        for side in sides:
            with tempfile.NamedTemporaryFile("w", suffix=".sorv") as document:
                print(re.sub(r"^n = \d+$", f"n = {side}", text, flags=re.M) if side else text,
                      file=document, flush=True)
                for steps in lengths:
                    command = [SORVEL, "run", document.name]
                    if steps is not None:
                        command += ["--steps", str(steps)]
                    if subprocess.run(command, stdout=subprocess.DEVNULL).returncode != 0:
                        sys.exit(f"{program}: `{' '.join(command)}` failed")
                    # A named engine that takes longer than the best so far cannot be the best. The
                    # best is then timed again in turn with `auto`.
                    best, best_engine = float("inf"), None
                    for engine in NAMED:
                        taken = best_seconds(command + ["--strategy", f"engine={engine}"],
                                             within=None if best_engine is None else best)
                        if taken is not None and taken < best:
                            best, best_engine = taken, engine
                    auto, best = median_in_turn(
                        [command, command + ["--strategy", f"engine={best_engine}"]])
                    worst = max(worst, auto / best)
                    print(f"{program:<14}{side or '':>6}{steps or '':>10}{auto * 1000:10.1f}"
                          f"{best_engine:>11}{best * 1000:9.1f}{auto / best:8.2f}")
    print(f"under auto, at most {worst:.2f} times the best named engine (at most {MOST_TIMES_BEST})")
    return worst <= MOST_TIMES_BEST


def main():
    keeps_up = auto_keeps_up()
    stays = memory_stays()
    return 0 if keeps_up and stays else 1


if __name__ == "__main__":
    sys.exit(main())
