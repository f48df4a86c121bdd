"""Whole runs of a few documents at three sizes each, as a user runs them: on every core that the
machine has, with no `taskset` and `SORVEL_THREADS` unset, and pinned to one core. Each run reports
its wall, user and system time; each size the ratio of its wall time on all cores to the processor
time of its run on one core, which another process on that core does not add to, to be at most
about 1, and the share of its wall time on all cores that the system took, to be a few percent. The runs are long enough, a second or more on one core, that starting
the program is a small part of them. Each run is made a few times, in turn with its peer on one
core, and the least kept, with the user and system time of that run. Run it from the root
of the project; names of documents, if given, run only those."""

import os
import re
import subprocess
import sys
import tempfile
import time

from timing import SORVEL

# The core that the runs on one core are pinned to: the last that this process may run on.
ONE = sorted(os.sched_getaffinity(0))[-1]
REPEATS = int(os.environ.get("SWEEP_REPEATS", 3))

# Each document of bench/shapes/, and by size, written into its `n = …`, the steps of its runs;
# a size of None runs the document as it is, with only its steps changed.
SWEEP = [
    ("watched_rod", [(2_000, 400_000), (200_000, 10_000), (2_000_000, 600)]),
    ("plate", [(64, 600_000), (512, 15_000), (2048, 600)]),
    ("life", [(64, 500_000), (512, 12_000), (2048, 500)]),
    ("zoom", [(64, 2_000), (256, 300), (1024, 30)]),
    ("lorenz", [(None, 1_000_000), (None, 30_000_000), (None, 300_000_000)]),
    ("disc", [(256, 20_000), (2048, 200)]),
]


def sized(document, size, folder):
    """The path of `document` with its `n = …` made `size`."""
    with open(f"bench/shapes/{document}.sorv") as source:
        text = source.read()
    if size is not None:
        text = re.sub(r"^n = \d+$", f"n = {size}", text, count=1, flags=re.M)
    path = f"{folder}/{document}_{size}.sorv"
    with open(path, "w") as written:
        written.write(text)
    return path


def timed(command, cores):
    """The wall, user and system seconds of one run of `command`, on `cores` where given, and what
    it printed."""
    environment = {key: value for key, value in os.environ.items() if key != "SORVEL_THREADS"}
    if cores is not None:
        command = ["taskset", "-c", ",".join(str(core) for core in cores), *command]
    begun = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, env=environment)
    printed = process.stdout.read()
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - begun
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(command)} failed")
    return (wall, usage.ru_utime, usage.ru_stime), printed


def least(runs, key):
    """The run least by `key`."""
    return min(runs, key=key)


def load():
    """The machine's load over the last minute."""
    return os.getloadavg()[0]


def main():
    chosen = set(sys.argv[1:])
    print(f"all cores: {len(os.sched_getaffinity(0))}, unpinned, the least wall time of {REPEATS} "
          f"runs; one: core {ONE}, the least processor time; load {load():.1f} at the start")
    print(f"{'document':<14}{'size':>10}{'steps':>12}{'wall all':>10}{'user all':>10}"
          f"{'sys all':>9}{'cpu one':>10}{'sys one':>9}{'all/one':>9}{'sys/wall':>10}")
    with tempfile.TemporaryDirectory() as folder:
        for document, sizes in SWEEP:
            if chosen and document not in chosen:
                continue
            for size, steps in sizes:
                command = [SORVEL, "run", sized(document, size, folder), "--steps", str(steps),
                           "--format", "json"]
                every, alone = [], []
                for _ in range(REPEATS):
                    run, shared_answer = timed(command, None)
                    every.append(run)
                    run, alone_answer = timed(command, [ONE])
                    alone.append(run)
                    if shared_answer != alone_answer:
                        sys.exit(f"{document} at {size}: {shared_answer} on all cores, "
                                 f"{alone_answer} on one")
                wall, user, system = least(every, lambda run: run[0])
                _, user_one, system_one = least(alone, lambda run: run[1] + run[2])
                one = user_one + system_one
                print(f"{document:<14}{size or '':>10}{steps:>12,}{wall:>10.2f}{user:>10.2f}"
                      f"{system:>9.2f}{one:>10.2f}{system_one:>9.2f}{wall / one:>9.2f}"
                      f"{system / wall:>10.1%}", flush=True)
    print(f"load {load():.1f} at the end")


if __name__ == "__main__":
    main()
