"""Loading an NPY file of 400 MB: its time against `numpy.load`, and its peak memory."""

import os
import resource
import sys
import tempfile

import numpy as np

from timing import peer_time, sorvel_times

SIZE = 400_000_000
MOST_TIME = 1.5
MOST_MEMORY = 1.2


def write_array(file):
    """In small pieces, since a child's peak memory starts from that of its parent."""
    header = {"descr": "<f8", "fortran_order": False, "shape": (SIZE // 8,)}
    np.lib.format.write_array_header_1_0(file, header)
    piece = np.random.default_rng(0).random(100_000)
    for _ in range(SIZE // piece.nbytes):
        file.write(piece.tobytes())
    file.flush()


def main():
    with tempfile.NamedTemporaryFile(suffix=".npy") as file:
        write_array(file)
        os.environ["LOAD_BENCH_FILE"] = file.name
        ours = sorvel_times("load")["load"]
        ratio = ours / peer_time(lambda: np.load(file.name), calls=1)
    memory = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024 / SIZE
    print(f"load: {ours:.0f} ms, {ratio:.2f} times numpy.load (at most {MOST_TIME})")
    print(f"peak memory: {memory:.2f} times the file (at most {MOST_MEMORY})")
    return 0 if ratio <= MOST_TIME and memory <= MOST_MEMORY else 1


if __name__ == "__main__":
    sys.exit(main())
