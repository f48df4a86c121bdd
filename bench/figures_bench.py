"""Whole runs that draw a figure to a PNG of 1280 by 800, against the same figure in matplotlib."""

import os
import sys
import tempfile

from timing import SORVEL, process_times

FIGURES = {
    "line plot of 10,000 points": (0.2, """
x = spread([0.0, 10.0], 10000)
y = sin(7.0 * x) * exp(-0.2 * x)
main = canvas2d([0.0, 10.0], [-1.1, 1.1]) { line(x, y) : { width: 1.5 } }
""", """
x = np.linspace(0.0, 10.0, 10000)
axes.plot(x, np.sin(7.0 * x) * np.exp(-0.2 * x), linewidth=1.5)
"""),
    "scatter of 100,000 points": (0.5, """
k = for i in 0..100000 { 1.0 * i }
main = canvas2d([0.0, 1.0], [0.0, 1.0]) {
  points(0.5 + 0.5 * sin(1.3 * k), 0.5 + 0.5 * sin(1.7 * k)) : { size: 3.0 }
}
""", """
k = np.arange(100000.0)
axes.scatter(0.5 + 0.5 * np.sin(1.3 * k), 0.5 + 0.5 * np.sin(1.7 * k), s=3.0)
"""),
    "heat map of 512 by 512": (0.5, """
field = for (i, j) in [512, 512] { sin(0.05 * i) * cos(0.03 * j) }
colors = interp(ramp([-1.0, 1.0], viridis), viridis, field)
main = canvas2d([0.0, 1.0], [0.0, 1.0]) { cells(colors, [0.0, 1.0], [0.0, 1.0]) }
""", """
i, j = np.mgrid[0:512, 0:512]
axes.imshow(np.sin(0.05 * i) * np.cos(0.03 * j), cmap="viridis", origin="lower")
"""),
}

PEER = """
import sys
import numpy as np
import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt
figure, axes = plt.subplots(figsize=(12.8, 8.0), dpi=100)
{}
figure.savefig(sys.argv[1])
"""


def main():
    failed = False
    with tempfile.TemporaryDirectory() as folder:
        for number, (name, (most, ours, theirs)) in enumerate(FIGURES.items()):
            document = os.path.join(folder, f"figure{number}.sorv")
            peer = os.path.join(folder, f"figure{number}.py")
            with open(document, "w") as file:
                file.write("use std::*\n" + ours)
            with open(peer, "w") as file:
                file.write(PEER.format(theirs))
            commands = [f"{SORVEL} {document} --watch stop {folder}/ours.png main",
                        f"/usr/bin/python3 {peer} {folder}/theirs.png"]
            ours_ms, theirs_ms = process_times(commands, warmup=2)
            ratio = ours_ms / theirs_ms
            failed |= ratio > most
            print(f"{name}: {ours_ms:.0f} ms, {ratio:.2f} times matplotlib's (at most {most})")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
