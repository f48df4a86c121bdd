"""Whole runs of the shortest commands, against an empty C++ program."""

import tempfile

from timing import SORVEL, empty_program, process_times

with empty_program() as empty, tempfile.NamedTemporaryFile("w", suffix=".sorv") as document:
    print("x = 1 + 1", file=document, flush=True)
    commands = {"empty C++ program": empty,
                "sorvel check": f"{SORVEL} check {document.name}",
                "sorvel eval 1+1": f"{SORVEL} eval 1+1"}
    medians = process_times(commands.values())

for name, median in zip(commands, medians):
    print(f"{name:20} {median:6.2f} ms  {median / medians[0]:5.2f} times the first")
