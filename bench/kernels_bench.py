"""The five programs of the speed table, each in two forms, the one tuned for sorvel and a first
draft as a scientist writes it, against C by hand, Numba, NumPy, Halide and CPython, on one core,
with their answers checked against each other. sorvel's step is the difference of two whole runs of
different lengths, so that start-up and compiling fall out. Run it from the root of the project
under Debian's Python, which has NumPy, Numba and Halide."""

import dataclasses
import os
import re
import subprocess
import sys
import tempfile
import time

# Every timed process, and this one, runs on one core: SORVEL_BENCH_CORE, or else the last one that
# this process may use.
CORE = int(os.environ.get("SORVEL_BENCH_CORE", max(os.sched_getaffinity(0))))
os.sched_setaffinity(0, {CORE})

import kernels_peers  # noqa: E402
from timing import SORVEL  # noqa: E402

ENGINES = ("auto", "wasm", "bytecode")
ROUNDS = 5
CHECKED_STEPS = 10
# Heat at this side peaks below three of its planes and this much more.
PEAK_SIDE = 4096
PEAK_SLACK_MB = 150


@dataclasses.dataclass
class Form:
    """A document of bench/ and the peer in kernels_peer.c that computes what it does. A run's
    length is its steps: `--steps`, or the document's own `steps` where its guard counts them.
    One of the peer's steps is `per_step` of the document's; a document without updates has none,
    and is run at two sides instead. A draft whose formula does more work than the tuned form's is
    also set against `tuned_peer`, the tuned form's peer, on a second row."""
    program: str
    form: str
    document: str
    peer: str
    lengths: tuple
    steps_in_document: bool = False
    per_step: int = 1
    tuned_peer: str = None

    def run(self, length, engine, side=None):
        """The document's answer and the seconds of processor time of a whole run."""
        with open(f"bench/{self.document}.sorv") as source:
            text = source.read()
        command = [SORVEL, "run", "-", "--format", "json"]
        if engine != "auto":
            command += ["--strategy", f"engine={engine}"]
        if self.per_step == 0:
            side = length
        elif self.steps_in_document:
            text = re.sub(r"^steps = \d+$", f"steps = {length}", text, flags=re.M)
        else:
            command += ["--steps", str(length)]
        if side is not None:
            text = re.sub(r"^n = \d+$", f"n = {side}", text, flags=re.M)
        return process_seconds(command, text)

    def units(self):
        """How many of the peer's steps the longer run takes beyond the shorter."""
        short, long = self.lengths
        if self.per_step == 0:
            return 1 - (short / long) ** 2
        return (long - short) / self.per_step

    def checked_length(self):
        """The length whose answer the peer's sum is: that of CHECKED_STEPS steps, or the
        peer's side."""
        return self.lengths[1] if self.per_step == 0 else self.lengths[0]


# The lengths are chosen so that the longer run takes about half a second more on wasm, and so that
# `auto` chooses the same engine for both: it compiles less for a small picture.
FORMS = [
    Form("heat", "clauses", "heat_clauses", "heat", (CHECKED_STEPS, 210)),
    Form("heat", "if", "heat_if", "heat", (CHECKED_STEPS, 210)),
    Form("heat", "draft", "heat_draft", "heat", (CHECKED_STEPS, 210), True),
    Form("life", "tuned", "life", "life", (CHECKED_STEPS, 160)),
    Form("life", "draft", "life_draft", "life", (CHECKED_STEPS, 160), True),
    Form("nbody", "tuned", "nbody", "nbody", (CHECKED_STEPS, 40)),
    Form("nbody", "draft", "nbody_draft", "nbody_draft", (CHECKED_STEPS, 40), True,
         tuned_peer="nbody_kicked"),
    Form("mandelbrot", "tuned", "mandelbrot", "mandelbrot", (256, 1024), per_step=0),
    Form("mandelbrot", "draft", "mandelbrot_draft", "mandelbrot_squared", (256, 1024),
         per_step=0),
    Form("lorenz", "tuned", "lorenz", "lorenz", (5_000_000, 10_000_000), per_step=5_000_000),
    Form("lorenz", "draft", "lorenz_draft", "lorenz_midpoint", (5_000_000, 10_000_000), True,
         5_000_000),
]

# The side and length at which every engine, the evaluator too, must print the same answer.
SMALL = {"heat": (16, 20), "life": (16, 20), "nbody": (16, 5), "mandelbrot": (16, 16),
         "lorenz": (None, 2_000)}

# The most that sorvel's step on wasm may take, as a multiple of C's, and whether it must also beat
# Numba; lorenz must beat CPython.
BOUNDS = {("heat", "clauses"): (1.25, True), ("heat", "if"): (1.25, True),
          ("heat", "draft"): (1.25, False), ("life", "tuned"): (1.5, True),
          ("life", "draft"): (1.25, False), ("nbody", "tuned"): (1.25, True),
          ("nbody", "draft"): (1.25, False), ("mandelbrot", "tuned"): (1.25, False),
          ("mandelbrot", "draft"): (1.0, False), ("lorenz", "tuned"): (None, False),
          ("lorenz", "draft"): (3.0, False)}
# In these, sorvel's step on wasm is to take at most Halide's.
AHEAD_OF_HALIDE = ("heat", "life")


def process_seconds(command, document):
    """The answer and the processor time of one whole run, or (None, None) if it failed."""
    with tempfile.TemporaryFile("w+") as document_file, tempfile.TemporaryFile("w+") as printed:
        document_file.write(document)
        document_file.seek(0)
        run = subprocess.Popen(command, stdin=document_file, stdout=printed,
                               stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(run.pid, 0)
        if status != 0:
            return None, None
        printed.seek(0)
        return printed.read().strip(), usage.ru_utime + usage.ru_stime


def sorvel_step(form, engine):
    """sorvel's answer after the checked length, and its step in milliseconds, or an error."""
    best = {}
    answers = {}
    for _ in range(ROUNDS):
        for length in form.lengths:
            answer, seconds = form.run(length, engine)
            if answer is None:
                return None, None, f"the run of {length} failed"
            answers[length] = answer
            best[length] = min(seconds, best.get(length, seconds))
    short, long = form.lengths
    ms = (best[long] - best[short]) / form.units() * 1000
    return float(answers[form.checked_length()]), ms, None


def engines_agree(form):
    """Whether every engine, the evaluator too, prints the same answer at a small size."""
    side, steps = SMALL[form.program]
    printed = {engine: form.run(steps, engine, side if form.per_step else None)[0]
               for engine in ENGINES + ("interpret",)}
    if len(set(printed.values())) == 1 and None not in printed.values():
        return True
    print(f"  at a small size, the engines print {printed}")
    return False


def best_ms(step, calls, rounds):
    best = float("inf")
    for _ in range(rounds):
        begun = time.process_time()
        for _ in range(calls):
            step()
        best = min(best, (time.process_time() - begun) / calls * 1000)
    return best


def peer_results(names):
    """For each peer of C that `names` holds, the sum and the step of each of its own peers."""
    results = {}
    for peer, entries in kernels_peers.peers().items():
        if peer not in names:
            continue
        stepped = not (peer.startswith("mandelbrot") or peer.startswith("lorenz"))
        for name, step, total in entries:
            for _ in range(CHECKED_STEPS if stepped else 1):
                step()  # The first call also compiles.
            answer = float(total())
            calls = 20 if stepped and not peer.startswith("nbody") else 1
            rounds = 1 if name == "CPython" else 5
            results[(peer, name)] = (answer, best_ms(step, calls, rounds))
    return results


def c_results():
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run(["gcc", "-O3", "-march=native", "-ffp-contract=off", "-fno-math-errno",
                        "bench/kernels_peer.c", "-o", f"{folder}/peer", "-lm"], check=True)
        lines = subprocess.check_output([f"{folder}/peer"], text=True).split("\n")
    return {name: (float(total), float(ms)) for name, total, ms in
            (line.split() for line in lines if line)}


def heat_peak_mb():
    """The peak resident memory of a run of heat at PEAK_SIDE² on wasm, in MB."""
    with open("bench/heat_clauses.sorv") as heat:
        source = re.sub(r"^n = \d+$", f"n = {PEAK_SIDE}", heat.read(), flags=re.M)
    with tempfile.NamedTemporaryFile("w", suffix=".sorv") as document:
        document.write(source)
        document.flush()
        run = subprocess.Popen([SORVEL, "run", document.name, "--steps", "5",
                                "--strategy", "engine=wasm"], stdout=subprocess.DEVNULL)
        _, status, usage = os.wait4(run.pid, 0)
    if status != 0:
        raise RuntimeError("the run of heat failed")
    return usage.ru_maxrss / 1024


def agrees(a, b):
    return a is not None and b is not None and abs(a - b) <= 1e-9 * (1 + abs(b))


def within_bounds(form, wasm_ms, c_ms, others):
    """Whether the step on wasm meets its bounds; says which it misses."""
    if wasm_ms is None:
        return False
    most_times_c, beats_numba = BOUNDS[(form.program, form.form)]
    misses = []
    if most_times_c is not None and wasm_ms > most_times_c * c_ms:
        misses.append(f"{wasm_ms / c_ms:.2f} × C, against at most {most_times_c}")
    rivals = [("Numba", beats_numba), ("Halide", form.program in AHEAD_OF_HALIDE),
              ("CPython", form.program == "lorenz")]
    for name, must_beat in rivals:
        rival = others.get((form.peer, name))
        if must_beat and rival and wasm_ms > rival[1]:
            misses.append(f"{wasm_ms / rival[1]:.2f} × {name}, against at most 1")
    for miss in misses:
        print(f"  on wasm {miss}")
    return not misses


PEER_NAMES = ("Numba", "NumPy", "Halide", "CPython")


def peer_ratios(peer, c_ms, others):
    """The columns of the peers of `peer`, each a time over C's."""
    return "".join(f"{others[(peer, name)][1] / c_ms:9.2f}" if (peer, name) in others
                   else f"{'':>9}" for name in PEER_NAMES)


def against_tuned_peers(form, steps, c, others):
    """The second row of a draft: its steps, and the peers of the tuned form, over that form's C."""
    c_ms = c[form.tuned_peer][1]
    line = f"{'':<11}{'tuned':<8}{c_ms:9.3f}"
    for engine in ENGINES:
        line += f"{'':>12}{steps[engine] / c_ms:6.2f}" if engine in steps else f"{'':>18}"
    return line + peer_ratios(form.tuned_peer, c_ms, others)


def main():
    print(f"on core {CORE}; each ratio is a time over C's, and a draft's second row, `tuned`, "
          "sets its times against the peers of the tuned form")
    c = c_results()
    others = peer_results({form.peer for form in FORMS}
                          | {form.tuned_peer for form in FORMS if form.tuned_peer})
    met = True
    print(f"{'program':<11}{'form':<8}{'C ms':>9}" + "".join(f"{e + ' ms':>12}{'× C':>6}"
                                                               for e in ENGINES)
          + "".join(f"{n:>9}" for n in PEER_NAMES))
    for form in FORMS:
        c_sum, c_ms = c[form.peer]
        line = f"{form.program:<11}{form.form:<8}{c_ms:9.3f}"
        wasm_ms = None
        failures = []
        steps = {}
        for engine in ENGINES:
            total, ms, error = sorvel_step(form, engine)
            if error:
                line += f"{'failed':>12}{'':>6}"
                failures.append(f"  on {engine}, {error}")
                met = False
                continue
            line += f"{ms:12.3f}{ms / c_ms:6.2f}"
            steps[engine] = ms
            if not agrees(total, c_sum):
                failures.append(f"  on {engine}, the answer is {total}, and C's {c_sum}")
                met = False
            if engine == "wasm":
                wasm_ms = ms
        line += peer_ratios(form.peer, c_ms, others)
        if form.tuned_peer:
            line += "\n" + against_tuned_peers(form, steps, c, others)
        print("\n".join([line] + failures))
        met &= engines_agree(form)
        met &= within_bounds(form, wasm_ms, c_ms, others)
    for (peer, name), (total, _) in others.items():
        if not agrees(total, c[peer][0]):
            print(f"  {name}'s {peer} answers {total}, and C {c[peer][0]}")
            met = False
    print("the peers' own times in ms: " + ", ".join(
        f"{name} {peer} {ms:.3f}" for (peer, name), (_, ms) in others.items()))
    peak = heat_peak_mb()
    bound = 3 * PEAK_SIDE * PEAK_SIDE * 8 / 2**20 + PEAK_SLACK_MB
    print(f"heat at {PEAK_SIDE}² on wasm peaks at {peak:.0f} MB, against at most {bound:.0f}")
    met &= peak <= bound
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
