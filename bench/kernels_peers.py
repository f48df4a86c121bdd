"""The programs of kernels_bench.py in Numba, NumPy, Halide and CPython, each on one thread and
written as one would write it well: the work at the edges out of the inner loops, and the formula's
own number of operations. Each peer is a step and the sum of its state, which the benchmark checks
against C's."""

import os

os.environ.setdefault("NUMBA_NUM_THREADS", "1")
os.environ.setdefault("HL_NUM_THREADS", "1")

import halide as hl  # noqa: E402
import numba  # noqa: E402
import numpy as np  # noqa: E402

SIDE = 1024
BODIES = 2048
LIMIT = 100
DT = 0.001
SOFT = 0.01
LORENZ_STEPS = 5_000_000
LORENZ_DT = 0.0001

# Heat.


def heat_start():
    i, j = np.meshgrid(np.arange(SIDE), np.arange(SIDE), indexing="ij")
    return np.sin(0.05 * i) * np.cos(0.03 * j)


@numba.njit(cache=False, error_model="numpy")
def heat_numba(u, nxt):
    n = u.shape[0]
    nxt[0, :] = u[0, :]
    nxt[n - 1, :] = u[n - 1, :]
    for i in range(1, n - 1):
        nxt[i, 0] = u[i, 0]
        for j in range(1, n - 1):
            nxt[i, j] = u[i, j] + 0.2 * (u[i - 1, j] + u[i + 1, j] + u[i, j - 1] + u[i, j + 1]
                                         - 4.0 * u[i, j])
        nxt[i, n - 1] = u[i, n - 1]


def heat_numpy(u, nxt):
    nxt[0], nxt[-1], nxt[:, 0], nxt[:, -1] = u[0], u[-1], u[:, 0], u[:, -1]
    nxt[1:-1, 1:-1] = u[1:-1, 1:-1] + 0.2 * (u[:-2, 1:-1] + u[2:, 1:-1] + u[1:-1, :-2]
                                            + u[1:-1, 2:] - 4.0 * u[1:-1, 1:-1])


def heat_halide():
    """The rim is held by a select, whose reads beyond the plate the edge's repetition keeps in
    bounds."""
    u = hl.ImageParam(hl.Float(64), 2, "u")
    column, row = hl.Var("column"), hl.Var("row")
    near = hl.BoundaryConditions.repeat_edge(u)
    here = near[column, row]
    rim = (row == 0) | (column == 0) | (row == SIDE - 1) | (column == SIDE - 1)
    step = hl.Func("heat")
    step[column, row] = hl.select(rim, here, here + hl.f64(0.2) * (
        near[column, row - 1] + near[column, row + 1] + near[column - 1, row]
        + near[column + 1, row] - hl.f64(4.0) * here))
    step.vectorize(column, 4)
    return u, step


# Life.


def life_start():
    i, j = np.meshgrid(np.arange(SIDE), np.arange(SIDE), indexing="ij")
    return ((i * i * 31 + j * j * 17 + i * j) % 7 < 3).astype(np.int64)


@numba.njit(cache=False, error_model="numpy")
def life_numba(c, nxt):
    """The wrap is worked out once a row, and for its two edge columns."""
    n = c.shape[0]
    for i in range(n):
        up, down = (i - 1) % n, (i + 1) % n
        for j in (0, n - 1):
            left, right = (j - 1) % n, (j + 1) % n
            k = (c[up, left] + c[up, j] + c[up, right] + c[i, left] + c[i, right]
                 + c[down, left] + c[down, j] + c[down, right])
            nxt[i, j] = 1 if k == 3 or (k == 2 and c[i, j] == 1) else 0
        for j in range(1, n - 1):
            k = (c[up, j - 1] + c[up, j] + c[up, j + 1] + c[i, j - 1] + c[i, j + 1]
                 + c[down, j - 1] + c[down, j] + c[down, j + 1])
            nxt[i, j] = 1 if k == 3 or (k == 2 and c[i, j] == 1) else 0


def life_numpy(c, nxt):
    """The wrap is one padded copy, and the neighbours are slices of it."""
    p = np.pad(c, 1, mode="wrap")
    k = (p[:-2, :-2] + p[:-2, 1:-1] + p[:-2, 2:] + p[1:-1, :-2] + p[1:-1, 2:] + p[2:, :-2]
         + p[2:, 1:-1] + p[2:, 2:])
    nxt[:] = (k == 3) | ((k == 2) & (c == 1))


def life_halide():
    """The torus is the image repeated."""
    c = hl.ImageParam(hl.Int(64), 2, "cells")
    column, row = hl.Var("column"), hl.Var("row")
    torus = hl.BoundaryConditions.repeat_image(c)
    k = (torus[column - 1, row - 1] + torus[column, row - 1] + torus[column + 1, row - 1]
         + torus[column - 1, row] + torus[column + 1, row] + torus[column - 1, row + 1]
         + torus[column, row + 1] + torus[column + 1, row + 1])
    alive = (k == 3) | ((k == 2) & (torus[column, row] == 1))
    step = hl.Func("life")
    step[column, row] = hl.select(alive, hl.i64(1), hl.i64(0))
    step.vectorize(column, 4)
    return c, step


def halide_swapping(pipeline, start):
    """A step of a Halide pipeline between two planes. A plane's buffer is its transpose, whose
    first dimension is the one along the rows, as Halide's is."""
    source, step = pipeline()
    step.compile_jit(hl.get_host_target())
    planes = [start(), np.empty_like(start())]
    buffers = [hl.Buffer(plane.T) for plane in planes]

    def one():
        source.set(buffers[0])
        step.realize(buffers[1])
        planes.reverse()
        buffers.reverse()
    return one, lambda: planes[0].sum()


def swapping(step, start):
    planes = [start(), np.empty_like(start())]

    def one():
        step(planes[0], planes[1])
        planes.reverse()
    return one, lambda: planes[0].sum()


# N bodies.


def nbody_start():
    i = np.arange(BODIES)
    r = 1.0 + 0.01 * i
    return [np.cos(0.1 * i) * r, np.sin(0.1 * i) * r, 0.001 * i, np.zeros(BODIES),
            np.zeros(BODIES), np.zeros(BODIES)]


@numba.njit(cache=False, error_model="numpy")
def nbody_pulls(x, y, z):
    """The accelerations, dividing once a pair by the cube of the softened distance."""
    n = x.shape[0]
    ax, ay, az = np.empty(n), np.empty(n), np.empty(n)
    for i in range(n):
        sx = sy = sz = 0.0
        for j in range(n):
            dx, dy, dz = x[j] - x[i], y[j] - y[i], z[j] - z[i]
            r = np.sqrt(dx * dx + dy * dy + dz * dz + SOFT)
            scale = 1.0 / (r * r * r)
            sx += dx * scale
            sy += dy * scale
            sz += dz * scale
        ax[i], ay[i], az[i] = sx, sy, sz
    return ax, ay, az


@numba.njit(cache=False, error_model="numpy")
def nbody_pulls_draft(x, y, z):
    """The accelerations by the draft's formula, `d / r³` with `d` a vector: three divisions a
    pair."""
    n = x.shape[0]
    ax, ay, az = np.empty(n), np.empty(n), np.empty(n)
    for i in range(n):
        sx = sy = sz = 0.0
        for j in range(n):
            dx, dy, dz = x[j] - x[i], y[j] - y[i], z[j] - z[i]
            r = np.sqrt(dx * dx + dy * dy + dz * dz + SOFT)
            cube = r * r * r
            sx += dx / cube
            sy += dy / cube
            sz += dz / cube
        ax[i], ay[i], az[i] = sx, sy, sz
    return ax, ay, az


@numba.njit(cache=False, error_model="numpy")
def nbody_numba(x, y, z, vx, vy, vz, kick_first, draft):
    """With `kick_first`, each body moves with its new velocity, else with its old; with `draft`,
    the accelerations are the draft's."""
    ax, ay, az = nbody_pulls_draft(x, y, z) if draft else nbody_pulls(x, y, z)
    for i in range(x.shape[0]):
        if kick_first:
            vx[i] += DT * ax[i]
            vy[i] += DT * ay[i]
            vz[i] += DT * az[i]
        x[i] += DT * vx[i]
        y[i] += DT * vy[i]
        z[i] += DT * vz[i]
        if not kick_first:
            vx[i] += DT * ax[i]
            vy[i] += DT * ay[i]
            vz[i] += DT * az[i]


def nbody_numpy(x, y, z, vx, vy, vz, kick_first, draft):
    d = [p[None, :] - p[:, None] for p in (x, y, z)]
    r = np.sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + SOFT)
    if draft:
        cube = r * r * r
        a = [(di / cube).sum(axis=1) for di in d]
    else:
        scale = 1.0 / (r * r * r)
        a = [(di * scale).sum(axis=1) for di in d]
    if kick_first:
        for v, ai in zip((vx, vy, vz), a):
            v += DT * ai
    for p, v in ((x, vx), (y, vy), (z, vz)):
        p += DT * v
    if not kick_first:
        for v, ai in zip((vx, vy, vz), a):
            v += DT * ai


def in_place(step, kick_first, draft=False):
    state = nbody_start()
    return ((lambda: step(*state, kick_first, draft)),
            (lambda: sum((v * v).sum() for v in state[3:])))


# Mandelbrot: one step computes the picture.


@numba.njit(cache=False, error_model="numpy")
def mandelbrot_numba(picture, squared):
    """With `squared`, the escape is decided on the square of the modulus."""
    n = picture.shape[0]
    for i in range(n):
        for j in range(n):
            cr, ci = -2.0 + 3.0 * j / n, -1.5 + 3.0 * i / n
            zr = zi = 0.0
            k = 0
            while k < LIMIT:
                if (zr * zr + zi * zi > 4.0) if squared else (np.hypot(zr, zi) > 2.0):
                    break
                twice = 2.0 * zr * zi if squared else zr * zi + zi * zr
                zr, zi = zr * zr - zi * zi + cr, twice + ci
                k += 1
            picture[i, j] = k


def picture(step, squared):
    out = np.zeros((SIDE, SIDE), dtype=np.int64)
    return (lambda: step(out, squared)), (lambda: out.sum())


# Lorenz: one step is five million of the system's.


def lorenz_python(midpoint):
    x = y = z = 1.0
    dt = LORENZ_DT
    for _ in range(LORENZ_STEPS):
        if midpoint:
            hx = x + 0.5 * dt * (10.0 * (y - x))
            hy = y + 0.5 * dt * (x * (28.0 - z) - y)
            hz = z + 0.5 * dt * (x * y - 8.0 / 3.0 * z)
        else:
            hx, hy, hz = x, y, z
        x, y, z = (x + dt * (10.0 * (hy - hx)), y + dt * (hx * (28.0 - hz) - hy),
                   z + dt * (hx * hy - 8.0 / 3.0 * hz))
    return x + y + z


lorenz_numba = numba.njit(cache=False, error_model="numpy")(lorenz_python)


def once(run, midpoint):
    """A step that is a whole run, and the answer of the last."""
    answers = [None]

    def one():
        answers[0] = run(midpoint)
    return one, lambda: answers[0]


def peers():
    """For each peer of C, by its name in kernels_peer.c: each of its peers as (name, step, sum of
    the state), and the steps that come before the sum is taken."""
    return {
        "heat": [("Numba", *swapping(heat_numba, heat_start)),
                 ("NumPy", *swapping(heat_numpy, heat_start)),
                 ("Halide", *halide_swapping(heat_halide, heat_start))],
        "life": [("Numba", *swapping(life_numba, life_start)),
                 ("NumPy", *swapping(life_numpy, life_start)),
                 ("Halide", *halide_swapping(life_halide, life_start))],
        "nbody": [("Numba", *in_place(nbody_numba, False)),
                  ("NumPy", *in_place(nbody_numpy, False))],
        "nbody_kicked": [("Numba", *in_place(nbody_numba, True)),
                         ("NumPy", *in_place(nbody_numpy, True))],
        "nbody_draft": [("Numba", *in_place(nbody_numba, True, draft=True)),
                        ("NumPy", *in_place(nbody_numpy, True, draft=True))],
        "mandelbrot": [("Numba", *picture(mandelbrot_numba, False))],
        "mandelbrot_squared": [("Numba", *picture(mandelbrot_numba, True))],
        "lorenz": [("Numba", *once(lorenz_numba, False)), ("CPython", *once(lorenz_python, False))],
        "lorenz_midpoint": [("Numba", *once(lorenz_numba, True)),
                            ("CPython", *once(lorenz_python, True))],
    }
