"""Elaboration: that its time grows linearly, in bindings and in the links of a chain, and what
checking one line costs a whole process."""

import json
import pathlib
import subprocess
import sys
import tempfile

from timing import sorvel_times

MOST_GROWTH = 12
# A chain of joins is one expression nested as deep as it is long, and its longer run also takes
# back from the system, page by page, the room that the shorter one reuses: ten times the links take
# some 14 times as long, where a kind that grows with each link takes a hundred times.
MOST_CHAIN_GROWTH = 20
MOST_START = 3

# It links the C++ library, as every C++ program does.
EMPTY_PROGRAM = "#include <iostream>\nint main() {}\n"


def start_times():
    """The best wall times, in milliseconds, of an empty C++ program and of `sorvel check`."""
    with tempfile.TemporaryDirectory() as name:
        folder = pathlib.Path(name)
        subprocess.run(["c++", "-O2", "-x", "c++", "-", "-o", folder / "empty"],
                       input=EMPTY_PROGRAM, text=True, check=True)
        (folder / "line.sorv").write_text("main = 1 + 2\n")
        subprocess.run(["hyperfine", "--shell=none", "--warmup=20", "--runs=300",
                        "--export-json", folder / "times.json", folder / "empty",
                        f"build/release/bin/sorvel check {folder}/line.sorv"],
                       capture_output=True, check=True)
        results = json.loads((folder / "times.json").read_text())["results"]
    return [result["min"] * 1000 for result in results]


def main():
    ours = sorvel_times("elaborate")
    growth = ours["bindings/20000"] / ours["bindings/2000"]
    print(f"standard library: {ours['bindings/0']:.2f} ms")
    print(f"2,000 bindings in {ours['bindings/2000']:.2f} ms, ten times as many in {growth:.1f} "
          f"times as long (at most {MOST_GROWTH})")
    chain = ours["joins/20000"] / ours["joins/2000"]
    print(f"a chain of 2,000 Map joins in {ours['joins/2000']:.2f} ms, ten times as long a "
          f"chain in {chain:.1f} times as long (at most {MOST_CHAIN_GROWTH})")
    empty, check = start_times()
    print(f"sorvel check: {check:.2f} ms, {check / empty:.1f} times an empty C++ program's "
          f"{empty:.2f} ms (at most {MOST_START})")
    linear = growth <= MOST_GROWTH and chain <= MOST_CHAIN_GROWTH
    return 0 if linear and check / empty <= MOST_START else 1


if __name__ == "__main__":
    sys.exit(main())
