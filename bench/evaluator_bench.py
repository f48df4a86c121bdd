"""The evaluator alone: a stencil against the same loops in CPython, a write to one port, long
chains of joins and of site writes, and a long List held to a statement of its items; and a long
chain of site writes compiled for the module."""

import sys
import tempfile

from timing import SORVEL, peer_time, process_times, sorvel_times

MOST_STENCIL_RATIO = 1.5
MOST_WRITE_GROWTH = 2
# Ten times the links in at most this many times as long: a chain that copied what it had joined
# so far at every link, or walked the links before it, would take a hundred.
MOST_CHAIN_GROWTH = 15
# Four times the links in at most this many times as long, where a compile whose passes looked at
# every earlier link for each one would take sixteen.
MOST_COMPILE_GROWTH = 6
# Ints held as Reals at most this many times as long as Ints held as they stand: a one-site field
# built for each item would take six.
MOST_HELD_RATIO = 2
COMPILED_LINKS = (1_000, 4_000)


def stencil(u):
    return [[u[i - 1][j] + u[i + 1][j] + u[i][j - 1] + u[i][j + 1] - 4.0 * u[i][j]
             for j in range(1, 257)] for i in range(1, 257)]


def compiled_chain_times():
    """A whole run of a chain of site writes on a field on the module, for each length."""
    with tempfile.TemporaryDirectory() as folder:
        commands = []
        for links in COMPILED_LINKS:
            path = f"{folder}/chain{links}.sorv"
            with open(path, "w", encoding="utf-8") as document:
                writes = "".join(f" but (({link % 64}): {link}.5)" for link in range(1, links + 1))
                document.write(f"row = for i in 0..64 {{ 1.0 * i }}\nmain = row{writes}\n")
            commands.append(f"{SORVEL} run {path} --strategy engine=wasm")
        return process_times(commands, warmup=1, runs=5)


def main():
    u = [[0.5 * i + 0.25 * j * j for j in range(258)] for i in range(258)]
    ours, theirs = sorvel_times("evaluator"), peer_time(lambda: stencil(u))
    ratio = ours["stencil"] / theirs
    print(f"five-point stencil over 256 by 256: {ours['stencil']:.1f} ms, {ratio:.2f} times "
          f"CPython (at most {MOST_STENCIL_RATIO})")
    growth = ours["port_write/10000"] / ours["port_write/10"]
    print(f"a write and a read beside 10,000 bindings: {ours['port_write/10000'] * 1e6:.0f} ns, "
          f"{growth:.2f} times as long as beside 10 (at most {MOST_WRITE_GROWTH})")
    joins = ours["join_chain/10000"] / ours["join_chain/1000"]
    print(f"a chain of 10,000 joins of a text and of a List: {ours['join_chain/10000']:.1f} ms, "
          f"{joins:.1f} times as long as 1,000 (at most {MOST_CHAIN_GROWTH})")
    writes = ours["site_write_chain/10000"] / ours["site_write_chain/1000"]
    print(f"a chain of 10,000 site writes on a field: {ours['site_write_chain/10000']:.1f} ms, "
          f"{writes:.1f} times as long as 1,000 (at most {MOST_CHAIN_GROWTH})")
    held = ours["held_items/1"] / ours["held_items/0"]
    print(f"100,000 Ints held as Reals: {ours['held_items/1']:.2f} ms, {held:.2f} times as long as "
          f"held as Ints (at most {MOST_HELD_RATIO})")
    shorter, longer = compiled_chain_times()
    compiles = longer / shorter
    print(f"a chain of {COMPILED_LINKS[1]:,} site writes on a field, run on the module: "
          f"{longer:.0f} ms, {compiles:.1f} times as long as {COMPILED_LINKS[0]:,} "
          f"(at most {MOST_COMPILE_GROWTH})")
    fits = ratio <= MOST_STENCIL_RATIO and growth <= MOST_WRITE_GROWTH
    fits = fits and compiles <= MOST_COMPILE_GROWTH and held <= MOST_HELD_RATIO
    return 0 if fits and max(joins, writes) <= MOST_CHAIN_GROWTH else 1


if __name__ == "__main__":
    sys.exit(main())
