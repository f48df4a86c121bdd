"""The operators over a million sites, against NumPy."""

import sys

import numpy as np

from timing import peer_time, sorvel_times

SIDE = 1000
MOST = 1.2
BOUNDED = ("multiply_add", "fields/comparison", "mask")


def numpy_work():
    random = np.random.default_rng(0)
    a, b, c = (random.uniform(1, 1000, SIDE * SIDE) for _ in range(3))
    i, j = a.astype(np.int64), b.astype(np.int64)
    z, w = a + 1j * b, b + 1j * c
    m, n = (random.uniform(1, 1000, (SIDE * SIDE, 2, 2)) for _ in range(2))
    keep = a < b
    return {
        "multiply_add": lambda: a * b + c,
        "fields/comparison": lambda: a < b,
        "mask": lambda: a[keep],
        "interior": lambda: a.reshape(SIDE, SIDE)[1:-1, 1:-1].copy(),
        "fields/int_sum": lambda: i + j,
        "fields/int_product": lambda: i * j,
        "fields/complex_product": lambda: z * w,
        "fields/matrix_product": lambda: m @ n,
    }


def main():
    ours = sorvel_times("arith")
    met = True
    for name, work in numpy_work().items():
        ratio = ours[name] / peer_time(work)
        bound = f" (at most {MOST})" if name in BOUNDED else ""
        print(f"{name}: {ours[name]:.2f} ms, {ratio:.2f} times NumPy{bound}")
        met &= not bound or ratio <= MOST
    for name in sorted(name for name in ours if name.startswith("single/")):
        print(f"{name}: {ours[name] * 1e6:.0f} ns")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
