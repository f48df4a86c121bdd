"""heat, life, nbody and mandelbrot at 2048² (nbody at 4,096 bodies), each with THREADS threads:
sorvel under `taskset` with that many cores, C with OpenMP over each step's outer loop, and Halide
with its rows in parallel, beside sorvel on one of those cores. A time is the clock on the wall, for
the threads' processor times would add up, so run it on a machine that nothing else keeps busy.
sorvel's step is the difference of two whole runs of different lengths, so that start-up and
compiling fall out. Run it from the root of the project under Debian's Python, which has Halide."""

import os
import re
import subprocess
import sys
import tempfile
import time

THREADS = int(os.environ.get("SORVEL_BENCH_THREADS", 8))
CORES = sorted(os.sched_getaffinity(0))[-THREADS:]
SIDE = 2048
BODIES = 4096
ROUNDS = 3
SORVEL = "build/release/bin/sorvel"

# The document, its peer in kernels_peer.c, the lengths of its two runs, and whether a length is
# a side rather than a count of steps.
PROGRAMS = [("heat_clauses", "heat", (10, 510), False), ("life", "life", (10, 510), False),
            ("nbody", "nbody", (2, 42), False), ("mandelbrot", "mandelbrot", (1024, 2048), True)]
# On so many threads, sorvel's step is to take at most this many times C's.
MOST_TIMES_C = 1.5


def pinned(cores):
    return lambda: os.sched_setaffinity(0, cores)


def seconds_of(command, document, cores):
    """The answer and the seconds on the wall of one whole run."""
    begun = time.perf_counter()
    run = subprocess.run(command, input=document, capture_output=True, text=True,
                         preexec_fn=pinned(cores), check=True)
    return run.stdout.strip(), time.perf_counter() - begun


def sorvel_step(document, lengths, by_side, cores):
    """sorvel's answer at the longer run, and its step in milliseconds, on `cores`."""
    with open(f"bench/{document}.sorv") as source:
        text = source.read()
    side = BODIES if document == "nbody" else SIDE
    best = {}
    answer = None
    for _ in range(ROUNDS):
        for length in lengths:
            command = [SORVEL, "run", "-", "--format", "json", "--strategy", "engine=wasm"]
            if by_side:
                here = re.sub(r"^n = \d+$", f"n = {length}", text, flags=re.M)
            else:
                here = re.sub(r"^n = \d+$", f"n = {side}", text, flags=re.M)
                command += ["--steps", str(length)]
            answer, seconds = seconds_of(command, here, cores)
            best[length] = min(seconds, best.get(length, seconds))
    short, long = lengths
    units = 1 - (short / long) ** 2 if by_side else long - short
    return answer, (best[long] - best[short]) / units * 1000


def c_steps():
    """C's step in milliseconds on THREADS threads, by peer."""
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run(["gcc", "-O3", "-march=native", "-ffp-contract=off", "-fno-math-errno",
                        "-fopenmp", f"-DPEER_SIDE={SIDE}", f"-DPEER_BODIES={BODIES}",
                        "bench/kernels_peer.c", "-o", f"{folder}/peer", "-lm"], check=True)
        printed = subprocess.run([f"{folder}/peer"], capture_output=True, text=True, check=True,
                                 env={**os.environ, "OMP_NUM_THREADS": str(THREADS)},
                                 preexec_fn=pinned(CORES)).stdout
    return {name: float(ms) for name, _, ms in (line.split() for line in printed.splitlines())}


HALIDE = f"""
import os, sys, time
sys.path.insert(0, "bench")
import kernels_peers as peers
peers.SIDE = {SIDE}
for name, pipeline, start in (("heat", peers.heat_halide, peers.heat_start),
                              ("life", peers.life_halide, peers.life_start)):
    def parallel_rows(pipeline=pipeline):
        source, step = pipeline()
        step.parallel(step.args()[1])
        return source, step
    one, _ = peers.halide_swapping(parallel_rows, start)
    one()
    best = float("inf")
    for _ in range(5):
        begun = time.perf_counter()
        for _ in range(20):
            one()
        best = min(best, (time.perf_counter() - begun) / 20 * 1000)
    print(name, best)
"""


def halide_steps():
    """Halide's step in milliseconds on THREADS threads, by peer."""
    printed = subprocess.run([sys.executable, "-c", HALIDE], capture_output=True, text=True,
                             check=True, preexec_fn=pinned(CORES),
                             env={**os.environ, "HL_NUM_THREADS": str(THREADS)}).stdout
    return {name: float(ms) for name, ms in (line.split() for line in printed.splitlines())}


def main():
    print(f"on cores {CORES}; each ratio is a time over C's on {THREADS} threads")
    c = c_steps()
    halide = halide_steps()
    print(f"{'program':<12}{'C ms':>9}{'sorvel ms':>11}{'× C':>6}{'1 core ms':>11}{'× 1 core':>9}"
          f"{'Halide':>8}")
    met = True
    for document, peer, lengths, by_side in PROGRAMS:
        shared_answer, shared = sorvel_step(document, lengths, by_side, CORES)
        alone_answer, alone = sorvel_step(document, lengths, by_side, CORES[-1:])
        line = (f"{peer:<12}{c[peer]:9.2f}{shared:11.2f}{shared / c[peer]:6.2f}{alone:11.2f}"
                f"{shared / alone:9.2f}")
        line += f"{halide[peer] / c[peer]:8.2f}" if peer in halide else f"{'':>8}"
        print(line)
        if shared_answer != alone_answer:
            print(f"  the answer on {THREADS} cores is {shared_answer}, and on one {alone_answer}")
            met = False
        if shared > MOST_TIMES_C * c[peer]:
            print(f"  {shared / c[peer]:.2f} × C, against at most {MOST_TIMES_C}")
            met = False
    sys.exit(0 if met else 1)


if __name__ == "__main__":
    main()
