"""Prints calls on random fields, each with what NumPy or SciPy makes of it.

A call is its name, its argument count, the arguments and the result. A value is its fiber, its
rank, its extents, and its interleaved samples. Inputs are exact in single precision.
"""

import numpy as np
import scipy.fft
import scipy.linalg
from scipy.spatial.transform import Rotation

random = np.random.default_rng(8)
BOX = (5, 6)


def uniform(lo, hi, shape=BOX):
    return random.uniform(lo, hi, shape).astype(np.float32).astype(float)


def value(x, fiber=None, inner=0):
    """`inner` trailing axes belong to the fiber."""
    x = np.asarray(x)
    shape = x.shape[:x.ndim - inner]
    if np.iscomplexobj(x):
        x, fiber = np.stack([x.real, x.imag], -1), fiber or "complex"
    fiber = fiber or ("int" if x.dtype.kind == "i" else "real")
    samples = (repr(float(sample)) for sample in x.ravel())
    return " ".join([fiber, str(len(shape)), *map(str, shape), *samples])


def vectors(x):
    return value(x, f"{'cvec' if np.iscomplexobj(x) else 'vec'} {x.shape[-1]}", 1)


def matrices(x):
    return value(x, f"mat {x.shape[-2]} {x.shape[-1]}", 2)


def metrics(x):
    return value(x[(..., *np.triu_indices(x.shape[-1]))], f"metric {x.shape[-1]}", 1)


def case(name, *values):
    print(name, len(values) - 1, *(x if isinstance(x, str) else value(x) for x in values))


def elementwise():
    x, y, positive = uniform(-1, 1), uniform(-1, 1), uniform(0.1, 50)
    z = x + 1j * y
    peers = {"sin": np.sin, "cos": np.cos, "tan": np.tan, "asin": np.arcsin, "acos": np.arccos,
             "atan": np.arctan, "exp": np.exp, "abs": np.abs}
    for name, peer in peers.items():
        case(name, x, peer(x))
        case(name, z, peer(z))
    for name, peer in {"log": np.log, "sqrt": np.sqrt}.items():
        case(name, positive, peer(positive))
        case(name, z, peer(z))
    case("log10", positive, np.log10(positive))
    case("sign", x, np.sign(x))
    case("floor", 8 * x, np.floor(8 * x).astype(int))
    case("clamp", x, [-0.25, 0.5], np.clip(x, -0.25, 0.5))
    case("atan2", y, x, np.arctan2(y, x))
    case("atan2", -0.5, x, np.arctan2(-0.5, x))
    case("complex", x, y, z)
    case("conj", z, z.conj())
    case("arg", z, np.angle(z))
    case("min", x, y, 0.25, np.minimum(np.minimum(x, y), 0.25))
    case("max", 0.25, x, np.maximum(0.25, x))


def integers():
    a = random.integers(-1000, 1000, BOX)
    b = random.integers(1, 30, BOX) * random.choice([-1, 1], BOX)
    case("mod", a, b, a % abs(b))
    case("div", a, b, (a - a % abs(b)) // b)
    case("div", 100, abs(b), 100 // abs(b))
    for name, result in {"bitand": a & b, "bitor": a | b, "bitxor": a ^ b}.items():
        case(name, a, b, result)
    case("max", a, b, np.maximum(a, b))
    case("ilog2", abs(b), np.floor(np.log2(abs(b))).astype(int))
    keys = random.integers(0, 7, 40)
    case("bincount", keys, 9, np.bincount(keys, minlength=9))


def reductions():
    for x in uniform(-9, 9, 101), uniform(-9, 9, 64), random.integers(-20, 20, 50):
        for name in "sum mean min max argmin argmax std median sort cumsum".split():
            case(name, x, getattr(np, name)(x))
    v = uniform(-1, 1, (*BOX, 3))
    for name in "sum", "mean", "min", "max":
        case(name, vectors(v), vectors(getattr(np, name)(v, axis=(0, 1))))
    z = v[..., 0] + 1j * v[..., 1]
    case("mean", z, z.mean())


def transforms():
    for shape in (1,), (16,), (97,), (5, 6), (1, 4), (3, 1, 7), (2, 3, 4, 5), (3, 16, 64):
        x = uniform(-1, 1, shape)
        z = x + 1j * uniform(-1, 1, shape)
        for signal in x, z:
            case("dft", signal, scipy.fft.fftn(signal))
            case("idft", signal, scipy.fft.ifftn(signal))


def linear_algebra():
    for n in 1, 2, 3, 5:
        # Well conditioned, with its rows shuffled so that the elimination has to pivot.
        m = uniform(-1, 1, (*BOX, n, n)) + 4 * np.eye(n)[random.permutation(n)]
        u, v = uniform(-1, 1, (2, *BOX, n))
        case("det", matrices(m), np.linalg.det(m))
        case("trace", matrices(m), np.trace(m, axis1=-2, axis2=-1))
        case("inv", matrices(m), matrices(np.linalg.inv(m)))
        case("solve", matrices(m), vectors(v), vectors(np.linalg.solve(m, v[..., None])[..., 0]))
        case("solve", matrices(m[0, 0]), vectors(v[0]),
             vectors(scipy.linalg.solve(m[0, 0], v[0].T).T))
        case("dot", vectors(u), vectors(v), (u * v).sum(-1))
        case("dot", vectors(u[0, 0]), vectors(v), v @ u[0, 0])
        z, w = u + 1j * v, v - 2j * u
        for left, right in (z, w), (z, v), (v, z):
            case("dot", vectors(left), vectors(right), (left.conj() * right).sum(-1))
        for x in v, z:
            case("norm", vectors(x), np.linalg.norm(x, axis=-1))
        case("mat", vectors(u), vectors(v), matrices(np.stack([u, v], -2)))

        g = m @ m.swapaxes(-1, -2)
        g = (g + g.swapaxes(-1, -2)) / 2
        along = uniform(-1, 1, (*BOX, n, 3))
        case("metric", matrices(g), metrics(g))
        case("inv", metrics(g), metrics(np.linalg.inv(g)))
        case("pull", metrics(g), matrices(along), metrics(along.swapaxes(-1, -2) @ g @ along))


def rotations():
    def turns(rotation):
        return value(np.roll(rotation.as_quat(), 1, axis=-1), "so3", 1)

    v = uniform(-3, 3, (30, 3))
    turned = Rotation.from_rotvec(v)
    case("rot", vectors(v), turns(turned))
    case("exp", vectors(v), turns(turned))
    case("log", turns(turned), vectors(turned.as_rotvec()))
    angle = uniform(-3, 3)
    plane = value(np.exp(1j * angle), "so2")
    case("rot", angle, plane)
    case("log", plane, angle)
    case("inv", plane, value(np.exp(-1j * angle), "so2"))


for group in elementwise, integers, reductions, transforms, linear_algebra, rotations:
    group()
