"""Whole runs of the shortest commands, against an empty C++ program."""

import json
import pathlib
import subprocess
import tempfile

SORVEL = "build/release/bin/sorvel"

with tempfile.TemporaryDirectory() as scratch:
    folder = pathlib.Path(scratch)
    (folder / "empty.cpp").write_text("#include <iostream>\nint main() {}\n")
    (folder / "one.sorv").write_text("x = 1 + 1\n")
    subprocess.check_call(["g++", "-O2", folder / "empty.cpp", "-o", folder / "empty"])

    commands = {"empty C++ program": f"{folder}/empty",
                "sorvel check": f"{SORVEL} check {folder}/one.sorv",
                "sorvel eval 1+1": f"{SORVEL} eval 1+1"}
    subprocess.check_call(["hyperfine", "--shell=none", "--warmup=20", "--style=none",
                           f"--export-json={folder}/times.json", *commands.values()],
                          stderr=subprocess.DEVNULL)
    medians = [run["median"] for run in json.loads((folder / "times.json").read_text())["results"]]

for name, median in zip(commands, medians):
    print(f"{name:20} {median * 1000:6.2f} ms  {median / medians[0]:5.2f} times the first")
