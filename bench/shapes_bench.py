"""Programs of several shapes, three problems of each, beside peers in C as one would write them
well (`-O3 -march=native -ffp-contract=off`, the work at the edges out of the inner loops, OpenMP
over each step's outer loop, rows taken in turn where they differ in cost). Each runs under
`taskset` on one core and on eight, and its step is the difference of two whole runs of different
lengths, so that start-up and compiling fall out. A row fails over its bound, and when sorvel's
answer on eight cores is not that on one. Apart, the default strategy's whole run on one core is
weighed against that of the quicker engine named, since what `auto` compiles, and when, is part of
what it costs. Run it from the root of the project."""

import os
import subprocess
import sys
import tempfile

from timing import SORVEL, process_times

THREADS = 8
CORES = sorted(os.sched_getaffinity(0))[-THREADS:]
ONE = CORES[-1:]
RUNS = 3
# On one core, and on eight, sorvel's step is to take at most so many times C's.
MOST_TIMES_C = {1: 1.25, THREADS: 1.5}
# On one core, a whole run under `auto` is to take at most so many times that of the best engine.
MOST_TIMES_BEST = 1.1

# Each shape, named in words, with its peers' program in bench/shapes/ and its problems: a
# document there, the peer that computes it, and the lengths of its two runs in steps.
SHAPES = [
    ("a stencil held at its rim by clauses", "stencils",
     [("rod", "rod", (200, 2200)), ("plate", "plate", (10, 210)),
      ("block", "block", (10, 160))]),
    ("the same stencil with an `if` at the rim and a Laplacian as a function", "stencils",
     [("rod_if", "rod", (200, 2200)), ("plate_if", "plate", (10, 210)),
      ("block_if", "block", (10, 160))]),
    ("the same stencil sown by the first step, under an `if` on its counter", "stencils",
     [("rod_sown", "rod", (200, 2200)), ("plate_sown", "plate", (10, 210)),
      ("block_sown", "block", (10, 160))]),
    ("a derived field that the step reads beside each site, over a state sown by the first step",
     "derived",
     [("flux", "flux", (200, 2200)), ("beads", "beads", (100, 1100)),
      ("sharpen", "sharpen", (10, 210))]),
    ("two fields on a torus, stepped in one batch", "batches",
     [("gray_scott", "gray_scott", (100, 1100)), ("prey", "prey", (100, 1100)),
      ("ripple", "ripple", (100, 1100))]),
    ("life on a torus, neighbours named one by one with `mod`", "tori",
     [("life", "life", (20, 1020)), ("highlife", "highlife", (20, 1020)),
      ("seeds", "seeds", (20, 1020))]),
    ("rules on a torus, neighbours summed over a window of 3 × 3", "tori",
     [("life_window", "life", (20, 1020)), ("blur", "blur", (20, 1020)),
      ("vote", "vote", (20, 1020))]),
    ("all-pairs gravity, the pull by `reduce` over an index, masses read per pair", "gravity",
     [("disc", "disc", (5, 105)), ("clusters", "clusters", (5, 105)),
      ("star", "star", (5, 105))]),
    ("the same pull as a sum of vectors", "gravity",
     [("disc_sum", "disc", (5, 105)), ("clusters_sum", "clusters", (5, 105)),
      ("star_sum", "star", (5, 105))]),
    ("escape-time over points, rows of unequal cost", "escapes",
     [("zoom", "zoom", (1, 6)), ("julia", "julia", (1, 6)), ("ship", "ship", (1, 6))]),
    ("escape-time with `Complex` and a declared product in a `while` fold", "escapes",
     [("zoom_complex", "zoom", (1, 6)), ("julia_complex", "julia", (1, 6)),
      ("ship_complex", "ship", (1, 6))]),
    ("an ODE of a few Real states", "odes",
     [("lorenz", "lorenz", (1_000_000, 21_000_000)),
      ("rossler", "rossler", (1_000_000, 21_000_000)),
      ("oscillator", "oscillator", (1_000_000, 21_000_000))]),
    ("the same ODE as one state of a vector fiber", "odes",
     [("lorenz_vector", "lorenz", (1_000_000, 21_000_000)),
      ("rossler_vector", "rossler", (1_000_000, 21_000_000)),
      ("oscillator_vector", "oscillator", (1_000_000, 21_000_000))]),
]


def pinned(cores, command):
    """`command` under `taskset` on `cores`, with OpenMP on as many threads."""
    listed = ",".join(str(core) for core in cores)
    return ["env", f"OMP_NUM_THREADS={len(cores)}", "taskset", "-c", listed, *command]


def sorvel_command(document, steps, engine="wasm"):
    return [SORVEL, "run", f"bench/shapes/{document}.sorv", "--steps", str(steps), "--format",
            "json", "--strategy", f"engine={engine}"]


def step_us(commands, lengths, cores):
    """The step in microseconds: the difference of the runs at the two lengths, in turn."""
    short, long = process_times([" ".join(pinned(cores, command)) for command in commands],
                                warmup=1, runs=RUNS)
    return (long - short) / (lengths[1] - lengths[0]) * 1000


def auto_over_best(document, steps):
    """A whole run under `auto` on one core over that of the quicker of the module and bytecode.
    Bytecode is timed only where one run of it ends within the module's time, as it does where a
    run is too short to repay compiling, so that a run it would lose costs no more than that."""
    auto, module = process_times(
        [" ".join(pinned(ONE, sorvel_command(document, steps, engine)))
         for engine in ("auto", "wasm")], warmup=1, runs=RUNS)
    bytecode = pinned(ONE, sorvel_command(document, steps, "bytecode"))
    try:
        subprocess.run(bytecode, check=True, capture_output=True, timeout=module / 1000)
    except subprocess.TimeoutExpired:
        return auto / module
    (interpreted,) = process_times([" ".join(bytecode)], warmup=0, runs=RUNS)
    return auto / min(module, interpreted)


def answer(command, cores):
    return subprocess.run(pinned(cores, command), capture_output=True, text=True,
                          check=True).stdout.strip()


def main():
    print(f"on cores {CORES}, and on core {ONE[0]} alone; each ratio is a step over C's on as "
          "many cores")
    print(f"{'shape and problem':<50}{'C 1 µs':>10}{'× C 1':>7}{'C 8 µs':>10}{'× C 8':>7}"
          f"{'8 / 1':>7}{'auto/best':>10}")
    met = True
    with tempfile.TemporaryDirectory() as folder:
        for shape, program, problems in SHAPES:
            peer = f"{folder}/{program}"
            subprocess.run(["gcc", "-O3", "-march=native", "-ffp-contract=off", "-fno-math-errno",
                            "-fopenmp", f"bench/shapes/{program}.c", "-o", peer, "-lm"],
                           check=True)
            print(shape)
            for document, name, lengths in problems:
                ours, theirs = {}, {}
                for cores in (ONE, CORES):
                    ours[len(cores)] = step_us(
                        [sorvel_command(document, length) for length in lengths], lengths, cores)
                    theirs[len(cores)] = step_us(
                        [[peer, name, str(length)] for length in lengths], lengths, cores)
                ratios = {count: ours[count] / theirs[count] for count in ours}
                automatic = auto_over_best(document, lengths[1])
                print(f"  {document:<48}{theirs[1]:10.4g}{ratios[1]:7.2f}{theirs[THREADS]:10.4g}"
                      f"{ratios[THREADS]:7.2f}{ours[THREADS] / ours[1]:7.2f}{automatic:10.2f}")
                if automatic > MOST_TIMES_BEST:
                    print(f"    `auto` takes {automatic:.2f} × the best engine's run on one core, "
                          f"against at most {MOST_TIMES_BEST}")
                    met = False
                for count, ratio in ratios.items():
                    if ratio > MOST_TIMES_C[count]:
                        print(f"    {ratio:.2f} × C on {count}, against at most "
                              f"{MOST_TIMES_C[count]}")
                        met = False
                alone = answer(sorvel_command(document, lengths[0]), ONE)
                shared = answer(sorvel_command(document, lengths[0]), CORES)
                if alone != shared:
                    print(f"    on {THREADS} cores it gives {shared}, and on one {alone}")
                    met = False
    sys.exit(0 if met else 1)


if __name__ == "__main__":
    main()
