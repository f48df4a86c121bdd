"""Parsing: that its time grows linearly, and how it compares with CPython's `ast.parse`."""

import argparse
import ast
import inspect
import os
import sys

from timing import peer_time, sorvel_times

SIZE = 44_000
MOST_GROWTH = 12
# The two sides take turns, so that a change in the machine's load falls on both.
ROUNDS = 3


def python_text():
    """The whole statements in the first 44 KB of a module of Python's own library."""
    source = inspect.getsource(argparse)
    lines = source.splitlines(keepends=True)
    prefixes = ("".join(lines[:statement.end_lineno]) for statement in ast.parse(source).body)
    return max((prefix for prefix in prefixes if len(prefix) <= SIZE), key=len)


def main():
    text = python_text()
    ours, theirs = {}, float("inf")
    for _ in range(ROUNDS):
        for name, taken in sorvel_times("parse").items():
            ours[name] = min(taken, ours.get(name, taken))
        theirs = min(theirs, peer_time(lambda: ast.parse(text)))
    load = ", ".join(f"{average:.1f}" for average in os.getloadavg())
    print(f"machine: {os.cpu_count()} cores, load {load}")
    print(f"standard library: {ours['standard_library']:.2f} ms")
    met = True
    for kind in ("valid", "broken"):
        small, large = ours[f"{kind}/{SIZE}"], ours[f"{kind}/{10 * SIZE}"]
        print(f"{kind} text: 44 KB in {small:.2f} ms, ten times as much in {large / small:.1f} "
              f"times as long (at most {MOST_GROWTH})")
        met &= large / small <= MOST_GROWTH
    ratio = ours[f"valid/{SIZE}"] / theirs
    print(f"ast.parse: {len(text) / 1000:.0f} KB in {theirs:.2f} ms; sorvel takes {ratio:.2f} of "
          "that (under 1)")
    return 0 if met and ratio < 1 else 1


if __name__ == "__main__":
    sys.exit(main())
