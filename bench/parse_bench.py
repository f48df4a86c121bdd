"""Parsing: that its time grows linearly, and how it compares with CPython's `ast.parse`."""

import argparse
import ast
import inspect
import sys

from timing import peer_time, sorvel_times

SIZE = 44_000
MOST_GROWTH = 12


def python_time():
    """The time for the whole statements in the first 44 KB of a module of Python's own library."""
    source = inspect.getsource(argparse)
    lines = source.splitlines(keepends=True)
    prefixes = ("".join(lines[:statement.end_lineno]) for statement in ast.parse(source).body)
    text = max((prefix for prefix in prefixes if len(prefix) <= SIZE), key=len)
    return peer_time(lambda: ast.parse(text))


def main():
    ours, theirs = sorvel_times("parse"), python_time()
    print(f"standard library: {ours['standard_library']:.2f} ms")
    met = True
    for kind in ("valid", "broken"):
        small, large = ours[f"{kind}/{SIZE}"], ours[f"{kind}/{10 * SIZE}"]
        print(f"{kind} text: 44 KB in {small:.2f} ms, ten times as much in {large / small:.1f} "
              f"times as long (at most {MOST_GROWTH})")
        met &= large / small <= MOST_GROWTH
    ratio = ours[f"valid/{SIZE}"] / theirs
    print(f"ast.parse: 44 KB in {theirs:.2f} ms; sorvel takes {ratio:.2f} of that (under 1)")
    return 0 if met and ratio < 1 else 1


if __name__ == "__main__":
    sys.exit(main())
