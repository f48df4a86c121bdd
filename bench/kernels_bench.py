"""The five programs of the speed table: sorvel's step against C by hand, Numba and NumPy, each on
one thread, with their answers checked against each other. Run it from the root of the project
under Debian's Python, which has NumPy and Numba."""

import os
import subprocess
import sys
import tempfile
import time

os.environ.setdefault("NUMBA_NUM_THREADS", "1")

import numba  # noqa: E402
import numpy as np  # noqa: E402

from timing import MILLISECONDS  # noqa: E402

SIDE = 1024
BODIES = 2048
LIMIT = 100
CHECKED_STEPS = 10
# Heat at this side peaks below three of its planes and this much more.
PEAK_SIDE = 4096
PEAK_SLACK_MB = 150

# The most that sorvel's step may take, as a multiple of C's, and whether it must also beat Numba.
BOUNDS = {"heat_clauses": (1.25, True), "heat_if": (1.25, True), "life": (1.5, True),
          "nbody": (1.25, True), "mandelbrot": (1.25, False), "lorenz": (None, False)}


def best_ms(step, calls, rounds=5):
    best = float("inf")
    for _ in range(rounds):
        begun = time.process_time()
        for _ in range(calls):
            step()
        best = min(best, (time.process_time() - begun) / calls * 1000)
    return best


# Heat.

def heat_start():
    i, j = np.meshgrid(np.arange(SIDE), np.arange(SIDE), indexing="ij")
    return np.sin(0.05 * i) * np.cos(0.03 * j)


@numba.njit(cache=False)
def heat_numba(u, nxt):
    n = u.shape[0]
    for j in range(n):
        nxt[0, j] = u[0, j]
        nxt[n - 1, j] = u[n - 1, j]
    for i in range(1, n - 1):
        nxt[i, 0] = u[i, 0]
        for j in range(1, n - 1):
            nxt[i, j] = u[i, j] + 0.2 * (u[i - 1, j] + u[i + 1, j] + u[i, j - 1] + u[i, j + 1]
                                         - 4.0 * u[i, j])
        nxt[i, n - 1] = u[i, n - 1]


def heat_numpy(u, nxt):
    nxt[:] = u
    nxt[1:-1, 1:-1] = u[1:-1, 1:-1] + 0.2 * (u[:-2, 1:-1] + u[2:, 1:-1] + u[1:-1, :-2]
                                            + u[1:-1, 2:] - 4.0 * u[1:-1, 1:-1])


def swapping(step, start):
    planes = [start(), np.empty_like(start())]

    def one():
        step(planes[0], planes[1])
        planes.reverse()
    return one, lambda: planes[0].sum()


# Life.

def life_start():
    i, j = np.meshgrid(np.arange(SIDE), np.arange(SIDE), indexing="ij")
    return ((i * i * 31 + j * j * 17 + i * j) % 7 < 3).astype(np.int64)


@numba.njit(cache=False)
def life_numba(c, nxt):
    n = c.shape[0]
    for i in range(n):
        up, down = (i - 1) % n, (i + 1) % n
        for j in range(n):
            left, right = (j - 1) % n, (j + 1) % n
            k = (c[up, left] + c[up, j] + c[up, right] + c[i, left] + c[i, right]
                 + c[down, left] + c[down, j] + c[down, right])
            nxt[i, j] = 1 if k == 3 or (k == 2 and c[i, j] == 1) else 0


def life_numpy(c, nxt):
    k = sum(np.roll(np.roll(c, a, 0), b, 1) for a in (-1, 0, 1) for b in (-1, 0, 1)) - c
    nxt[:] = ((k == 3) | ((k == 2) & (c == 1))).astype(np.int64)


# N bodies.

def nbody_start():
    i = np.arange(BODIES)
    r = 1.0 + 0.01 * i
    return [np.cos(0.1 * i) * r, np.sin(0.1 * i) * r, 0.001 * i, np.zeros(BODIES),
            np.zeros(BODIES), np.zeros(BODIES)]


@numba.njit(cache=False)
def nbody_numba(x, y, z, vx, vy, vz):
    n = x.shape[0]
    ax, ay, az = np.empty(n), np.empty(n), np.empty(n)
    for i in range(n):
        sx = sy = sz = 0.0
        for j in range(n):
            dx, dy, dz = x[j] - x[i], y[j] - y[i], z[j] - z[i]
            r = np.sqrt(dx * dx + dy * dy + dz * dz + 0.01)
            r3 = r * r * r
            sx += dx / r3
            sy += dy / r3
            sz += dz / r3
        ax[i], ay[i], az[i] = sx, sy, sz
    for i in range(n):
        x[i] += 0.001 * vx[i]
        y[i] += 0.001 * vy[i]
        z[i] += 0.001 * vz[i]
        vx[i] += 0.001 * ax[i]
        vy[i] += 0.001 * ay[i]
        vz[i] += 0.001 * az[i]


def nbody_numpy(x, y, z, vx, vy, vz):
    d = [p[None, :] - p[:, None] for p in (x, y, z)]
    r = np.sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + 0.01)
    r3 = r * r * r
    a = [(di / r3).sum(axis=1) for di in d]
    for p, v in ((x, vx), (y, vy), (z, vz)):
        p += 0.001 * v
    for v, ai in zip((vx, vy, vz), a):
        v += 0.001 * ai


def in_place(step, start):
    state = start()
    return (lambda: step(*state)), (lambda: sum(p.sum() for p in state[:3]))


# Mandelbrot.

@numba.njit(cache=False)
def mandelbrot_numba(picture):
    n = picture.shape[0]
    for i in range(n):
        for j in range(n):
            cr, ci = -2.0 + 3.0 * j / n, -1.5 + 3.0 * i / n
            zr = zi = 0.0
            k = 0
            for _ in range(LIMIT):
                if np.hypot(zr, zi) > 2.0:
                    break
                zr, zi = zr * zr - zi * zi + cr, zr * zi + zi * zr + ci
                k += 1
            picture[i, j] = k


def picture(step):
    out = np.zeros((SIDE, SIDE), dtype=np.int64)
    return (lambda: step(out)), (lambda: out.sum())


# Lorenz.

def lorenz_python():
    x = y = z = 1.0
    dt = 0.0001
    for _ in range(5_000_000):
        x, y, z = (x + dt * (10.0 * (y - x)), y + dt * (x * (28.0 - z) - y),
                   z + dt * (x * y - 8.0 / 3.0 * z))
    return x + y + z


def peers():
    """For each program: its peers as (name, step, sum of the state after the checked steps)."""
    return {
        "heat": [("Numba", *swapping(heat_numba, heat_start)),
                 ("NumPy", *swapping(heat_numpy, heat_start))],
        "life": [("Numba", *swapping(life_numba, life_start)),
                 ("NumPy", *swapping(life_numpy, life_start))],
        "nbody": [("Numba", *in_place(nbody_numba, nbody_start)),
                  ("NumPy", *in_place(nbody_numpy, nbody_start))],
        "mandelbrot": [("Numba", *picture(mandelbrot_numba))],
    }


def peer_results():
    results = {}
    for program, entries in peers().items():
        for name, step, total in entries:
            checked = 1 if program == "mandelbrot" else CHECKED_STEPS
            for _ in range(checked):
                step()  # The first call also compiles.
            answer = float(total())
            calls = 1 if program in ("mandelbrot", "nbody") else 20
            results[(program, name)] = (answer, best_ms(step, calls))
    lorenz = []
    results[("lorenz", "CPython")] = (None, best_ms(lambda: lorenz.append(lorenz_python()), 1, 1))
    results[("lorenz", "CPython")] = (lorenz[-1], results[("lorenz", "CPython")][1])
    return results


def c_results():
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run(["gcc", "-O3", "-march=native", "-ffp-contract=off", "-fno-math-errno",
                        "bench/kernels_peer.c", "-o", f"{folder}/peer", "-lm"], check=True)
        lines = subprocess.check_output([f"{folder}/peer"], text=True).split("\n")
    return {name: (float(total), float(ms)) for name, total, ms in
            (line.split() for line in lines if line)}


def sorvel_results():
    report = subprocess.check_output([
        "build/release/bench/kernels_bench", "--benchmark_format=json",
        "--benchmark_repetitions=5", "--benchmark_min_time=0.3"])
    import json
    best = {}
    for run in json.loads(report)["benchmarks"]:
        if run.get("error_occurred"):
            best[run["run_name"].replace(" ", "").split("/", 1)[1]] = (None, None, run["error_message"])
            continue
        if run["run_type"] != "iteration":
            continue
        taken = run["cpu_time"] * MILLISECONDS[run["time_unit"]]
        name = run["run_name"].replace(" ", "").split("/", 1)[1]
        earlier = best.get(name, (run.get("sum"), taken, None))
        best[name] = (run.get("sum"), min(taken, earlier[1]), None)
    return best


def heat_peak_mb():
    """The peak resident memory of a run of heat at PEAK_SIDE² on wasm, in MB."""
    with open("bench/heat_clauses.sorv") as heat:
        source = heat.read().replace(f"n = {SIDE}", f"n = {PEAK_SIDE}")
    with tempfile.NamedTemporaryFile("w", suffix=".sorv") as document:
        document.write(source)
        document.flush()
        run = subprocess.Popen(["build/release/bin/sorvel", "run", document.name, "--steps", "5",
                                "--strategy", "engine=wasm"], stdout=subprocess.DEVNULL)
        _, status, usage = os.wait4(run.pid, 0)
    if status != 0:
        raise RuntimeError("the run of heat failed")
    return usage.ru_maxrss / 1024


def agrees(a, b):
    return a is not None and b is not None and abs(a - b) <= 1e-9 * (1 + abs(b))


def main():
    ours = sorvel_results()
    c = c_results()
    others = peer_results()
    met = True
    print(f"{'program':<14}{'engine':<10}{'ms':>10}{'× C':>8}{'× Numba':>9}{'× NumPy':>9}  answer")
    for program, (most_times_c, beats_numba) in BOUNDS.items():
        peer = "heat" if program.startswith("heat") else program
        c_sum, c_ms = c[peer]
        numba_result = others.get((peer, "Numba"))
        numpy_result = others.get((peer, "NumPy"))
        for engine in ("bytecode", "wasm"):
            total, ms, error = ours.get(f"{program}/{engine}", (None, None, "not run"))
            if error:
                print(f"{program:<14}{engine:<10}  {error}")
                met &= engine != "wasm"
                continue
            ratio = ms / c_ms
            vs_numba = f"{ms / numba_result[1]:9.2f}" if numba_result else " " * 9
            vs_numpy = f"{ms / numpy_result[1]:9.2f}" if numpy_result else " " * 9
            same = agrees(total, c_sum)
            print(f"{program:<14}{engine:<10}{ms:10.3f}{ratio:8.2f}{vs_numba}{vs_numpy}  "
                  f"{'agrees' if same else f'{total} against C {c_sum}'}")
            if engine == "wasm":
                met &= same and (most_times_c is None or ratio <= most_times_c)
                met &= not beats_numba or ms <= numba_result[1]
        if program == "lorenz":
            python_sum, python_ms = others[("lorenz", "CPython")]
            print(f"{'':<14}{'CPython':<10}{python_ms:10.3f}{python_ms / c_ms:8.2f}")
            met &= ours.get("lorenz/wasm", (None, float("inf")))[1] < python_ms
        for name, result in ((n, r) for n, r in (("Numba", numba_result), ("NumPy", numpy_result)) if r):
            if not agrees(result[0], c_sum):
                print(f"  {name} answers {result[0]}, and C {c_sum}")
                met = False
    peak = heat_peak_mb()
    bound = 3 * PEAK_SIDE * PEAK_SIDE * 8 / 2**20 + PEAK_SLACK_MB
    print(f"heat at {PEAK_SIDE}² on wasm peaks at {peak:.0f} MB, against at most {bound:.0f}")
    met &= peak <= bound
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
