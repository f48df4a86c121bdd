"""A run with no watch: its peak memory over ten million steps against that over a hundred thousand,
on each engine, since the engine that a run chooses depends on how many steps it expects."""

import subprocess
import sys
import tempfile

from timing import SORVEL

SHORT, LONG = 100_000, 10_000_000
MOST_GROWTH = 1.05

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


def peak_kilobytes(document, engine, steps):
    """In a process of its own, since a peak counts over all the children that were waited for."""
    command = [sys.executable, "-c", PEAK, SORVEL, "run", document, "--steps", str(steps),
               "--strategy", f"engine={engine}"]
    return int(subprocess.check_output(command))


def main():
    worst = 0
    with tempfile.NamedTemporaryFile("w", suffix=".sorv") as document:
        print(DOCUMENT, file=document, flush=True)
        for engine in ("bytecode", "wasm"):
            short, long = (peak_kilobytes(document.name, engine, steps) for steps in (SHORT, LONG))
            worst = max(worst, long / short)
            print(f"{engine}: peak memory {short} kB over {SHORT:,} steps, {long} kB over "
                  f"{LONG:,} steps, {long / short:.3f} times (at most {MOST_GROWTH})")
    return 0 if worst <= MOST_GROWTH else 1


if __name__ == "__main__":
    sys.exit(main())
