"""Whole runs of the shortest commands, against an empty C++ program; and heat from the start of
the process to its first compiled step, against Numba's import, compile and first step."""

import sys
import tempfile

from timing import SORVEL, empty_program, process_times

MOST_TIMES_EMPTY = 3
MOST_TIMES_NUMBA = 0.25

# The step is the one that kernels_bench.py times for Numba.
HEAT_IN_NUMBA = """
import numpy as np
from kernels_peers import heat_numba, heat_start

u = heat_start()
heat_numba(u, np.empty_like(u))
"""


def shortest_commands():
    """Whether `eval` starts soon enough."""
    with empty_program() as empty, tempfile.NamedTemporaryFile("w", suffix=".sorv") as document:
        print("x = 1 + 1", file=document, flush=True)
        commands = {"empty C++ program": empty,
                    "sorvel check": f"{SORVEL} check {document.name}",
                    "sorvel eval 1+1": f"{SORVEL} eval 1+1"}
        medians = process_times(commands.values())
    for name, median in zip(commands, medians):
        bound = f" (at most {MOST_TIMES_EMPTY})" if name == "sorvel eval 1+1" else ""
        print(f"{name:20} {median:6.2f} ms  {median / medians[0]:5.2f} times the first{bound}")
    return medians[-1] / medians[0] <= MOST_TIMES_EMPTY


def first_compiled_step():
    """Whether heat's first compiled step comes soon enough."""
    with tempfile.NamedTemporaryFile("w", suffix=".py") as script:
        print(HEAT_IN_NUMBA, file=script, flush=True)
        ours, numba = process_times(
            [f"{SORVEL} run bench/heat_clauses.sorv --steps 1 --strategy engine=wasm",
             f"env PYTHONPATH=bench /usr/bin/python3 {script.name}"], warmup=2)
    print(f"heat to its first compiled step: {ours:.0f} ms, Numba's import, compile and step "
          f"{numba:.0f} ms, {ours / numba:.2f} times (at most {MOST_TIMES_NUMBA})")
    return ours / numba <= MOST_TIMES_NUMBA


def main():
    started = shortest_commands()
    return 0 if first_compiled_step() and started else 1


if __name__ == "__main__":
    sys.exit(main())
