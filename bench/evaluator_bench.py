"""The evaluator alone: a stencil against the same loops in CPython, a write to one port, and long
chains of joins and of site writes."""

import sys

from timing import peer_time, sorvel_times

MOST_STENCIL_RATIO = 1.5
MOST_WRITE_GROWTH = 2
# Ten times the links in at most this many times as long: a chain that copied what it had joined
# so far at every link, or walked the links before it, would take a hundred.
MOST_CHAIN_GROWTH = 15


def stencil(u):
    return [[u[i - 1][j] + u[i + 1][j] + u[i][j - 1] + u[i][j + 1] - 4.0 * u[i][j]
             for j in range(1, 257)] for i in range(1, 257)]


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
    fits = ratio <= MOST_STENCIL_RATIO and growth <= MOST_WRITE_GROWTH
    return 0 if fits and max(joins, writes) <= MOST_CHAIN_GROWTH else 1


if __name__ == "__main__":
    sys.exit(main())
