"""A run that samples every commit into an HDF5 series, which it replaces whole now and then as it
goes, against the same run writing a text table, which goes out row by row: the series file must
not cost more."""

import subprocess
import sys
import tempfile

from timing import SORVEL, process_times

STEPS = 2_000_000
MOST = 1.0

DOCUMENT = """state n = 0
every none { n <- n + 1 }
main = n
"""


def main():
    with tempfile.TemporaryDirectory() as folder:
        document = f"{folder}/n.sorv"
        with open(document, "w") as file:
            file.write(DOCUMENT)
        commands = [
            subprocess.list2cmdline([SORVEL, "run", document, "--steps", str(STEPS), "--watch",
                                     "n:1", f"{folder}/s.{ending}", "n"])
            for ending in ("h5", "tsv")
        ]
        series, table = process_times(commands, warmup=1)
    print(f"{STEPS:,} steps sampled every commit: {series:.0f} ms into an HDF5 series, "
          f"{table:.0f} ms into a text table, {series / table:.2f} times (at most {MOST})")
    return 0 if series / table <= MOST else 1


if __name__ == "__main__":
    sys.exit(main())
