"""The numeric builtins over large fields, against NumPy."""

import sys

import numpy as np

from timing import peer_time, sorvel_times

SITES = 1_000_000
BOUNDED = ("square/dft", "square/complex_dft")


def numpy_work():
    random = np.random.default_rng(0)
    a, b = random.uniform(1, 1000, (2, SITES))
    u, v = random.uniform(1, 1000, (2, SITES, 3))
    m = random.uniform(1, 1000, (SITES, 3, 3))
    square, imaginary = random.uniform(1, 1000, (2, 1024, 1024))
    z = square + 1j * imaginary
    return {
        "square/dft": lambda: np.fft.fft2(square),
        "square/complex_dft": lambda: np.fft.fft2(z),
        "field/sqrt": lambda: np.sqrt(a),
        "field/floor": lambda: np.floor(a).astype(np.int64),
        "field/sum": a.sum,
        "field/max": a.max,
        "field/pairwise_max": lambda: np.maximum(a, b),
        "field/sort": lambda: np.sort(a),
        "field/dot": lambda: np.einsum("ij,ij->i", u, v),
        "field/det": lambda: np.linalg.det(m),
    }


def main():
    ours = sorvel_times("builtins")
    met = True
    for name, work in numpy_work().items():
        ratio = ours[name] / peer_time(work, calls=2)
        bound = " (under 1)" if name in BOUNDED else ""
        print(f"{name}: {ours[name]:.2f} ms, {ratio:.2f} times NumPy{bound}")
        met &= not bound or ratio < 1
    for name in sorted(name for name in ours if name.startswith("single/")):
        print(f"{name}: {ours[name] * 1e6:.0f} ns")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
