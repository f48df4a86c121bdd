"""A five-point stencil on bytecode against the evaluator, and as emitted C against C by hand.
Also a small update, schedule and all, against the same loop in Python."""

import subprocess
import sys
import tempfile

from timing import peer_time, sorvel_times

LEAST_SPEED_UP = 5
MOST_TIMES_C = 1.3


def c_times():
    """One step of the emitted C, and one of the loop written by hand."""
    emitted = subprocess.check_output(
        ["build/release/bin/sorvel", "emit", "step", "bench/stencil.sorv", "u"], text=True)
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run(
            ["gcc", "-O3", "-march=native", "-ffp-contract=off", "-fno-math-errno", "-I.",
             "-x", "c", "-", "-o", f"{folder}/stencil", "-lm"],
            input=emitted + '#include "bench/stencil_peer.c"\n', text=True, check=True)
        return map(float, subprocess.check_output([f"{folder}/stencil"]).split())


def million_steps():
    x = y = z = 1.0
    dt = 0.001
    for _ in range(1_000_000):
        x, y, z = (x + dt * (10.0 * (y - x)), y + dt * (x * (28.0 - z) - y),
                   z + dt * (x * y - 2.5 * z))


def main():
    ours = sorvel_times("engines")
    speed_up = ours["stencil/evaluator"] / ours["stencil/bytecode"]
    print(f"stencil on bytecode: {ours['stencil/bytecode']:.2f} ms, "
          f"{speed_up:.1f} times as fast as the evaluator (at least {LEAST_SPEED_UP})")
    emitted, by_hand = c_times()
    print(f"stencil as emitted C: {emitted:.3f} ms, "
          f"{emitted / by_hand:.2f} times C by hand (at most {MOST_TIMES_C})")
    times_python = ours["million_steps"] / peer_time(million_steps, calls=1)
    print(f"a step of three numbers: {ours['million_steps']:.0f} ns, "
          f"{times_python:.2f} times Python (below 1)")
    met = speed_up >= LEAST_SPEED_UP and emitted / by_hand <= MOST_TIMES_C and times_python < 1
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
