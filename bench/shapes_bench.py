"""Programs of several shapes, three problems of each, beside peers in C as one would write them
well (`-O3 -march=native -ffp-contract=off`, the work at the edges out of the inner loops, OpenMP
over each step's outer loop, rows taken in turn where they differ in cost). Each runs under
`taskset` on one core and on eight, and its step is the difference of two whole runs of different
lengths, so that start-up and compiling fall out. A row fails over its bound, and when sorvel's
answer on eight cores is not that on one. Apart, the default strategy's whole run on one core is
weighed against that of the quicker engine named, since what `auto` compiles, and when, is part of
what it costs.

The cores are shared with whatever else the machine runs, and a process that another holds up
only ever takes longer; OpenMP's threads, which spin at each step's barrier, then wait for the
one that the scheduler took off its core, so a peer's step on eight cores wanders by several times.
So each run is repeated, the four runs of a row in turn, so that a burst of other work falls on
sorvel and its peer alike, and the least of each is kept. On one core a run is timed by the
processor time that it spent, which another process on that core does not add to; on eight, by the
clock, less, for sorvel, what its compiles took on the clock as its report tells: a module's compile
of a tenth of a second or more wanders by tens of milliseconds from run to run, as much as the
steps of a row's longer run take together on eight cores, so a difference of two whole runs said
little of the step. A run is stopped that takes longer than half as long again as its least on one core: where each run of
sorvel's is stopped the row fails, and where each of C's is, its OpenMP was held up, and the row
says nothing. Beside each row is the share of the eight cores that other processes held while it
ran, which says how far its figures on eight cores can be trusted. Run it from the root of the
project; names of problems, if given, run only those."""

import contextlib
import json
import os
import subprocess
import sys
import signal
import tempfile
import threading
import time

from timing import SORVEL

THREADS = 8
CORES = sorted(os.sched_getaffinity(0))[-THREADS:]
ONE = CORES[-1:]
# In a mask of fewer than eight cores, only the runs on one core are made.
COUNTS = (ONE, CORES) if len(CORES) == THREADS else (ONE,)
# Each run is made so many times, and the least time is kept.
REPEATS = 5
# A run on one core is stopped past so many seconds.
ONE_CORE_LIMIT = 60
# On one core, and on eight, sorvel's step is to take at most so many times C's.
MOST_TIMES_C = {1: 1.25, THREADS: 1.5}
# An ODE whose step branches on its own state, one whose states are fields, and one that calls the
# library's functions of a Complex, are held, on either count of cores, to the bound of an ODE of a
# few states of any fiber.
MOST_TIMES_C_OF_A_BRANCHING_ODE = 2.0
# On one core, a whole run under `auto` is to take at most so many times that of the best engine,
# each the least of so many runs.
MOST_TIMES_BEST = 1.1
AUTO_REPEATS = 5

BRANCHING_ODE = "an ODE whose step chooses by a test of its own state, with an `if`"
PRODUCT_ODE = ("the same, as one state of a declared product that holds a Bool and an Int beside "
               "its Reals")
HELD_FIELDS = ("fields of Bools, under a stop and of many sites as the states of one update: an "
               "automaton of Bools on a ring of 64 cells, four balls that bounce with a flag beside "
               "each one's place and speed, three bodies until two of them come near, a chain of "
               "8,000 masses")
SMALL_FIELDS = ("an ODE whose states are fields of a few sites: three bodies pulling on each other, "
                "a chain of eight masses on springs, a 4 × 4 lattice of spins on a torus")
COMPLEX_EXP_ODE = "an ODE of `Complex` states stepped by `exp` of a Complex"
COMPLEX_FUNCTION_ODE = ("an ODE of `Complex` states stepped by `sin`, `sqrt` and `log` of a "
                        "Complex")
LIST_ODE = "the same ODE as one List state, written whole at each step"
EACH_ODE = ("ODEs of Lists that an `each` writes: a food chain of two Lists over a List of indices, "
            "heat on a ring of five over a range by `mod`, a chain of decays whose first is fed, "
            "chosen by an `if` on the index")
VECTOR6_ODE = ("ODEs of one `Vector<Real, 6>` state: a body about a sun in space by a kick and a "
               "drift, six variables on a ring driven by their neighbours, three masses on springs "
               "by the midpoint rule")
RECORDS_ODE = ("ODEs of Lists of records that an `each` walks: four masses on springs of their own "
               "by a kick and a drift, five pendulums damped by an `if` on their rates, three "
               "bodies each pulled by a `reduce` over the List through a function of two records")
ODE_SHAPES = (BRANCHING_ODE, PRODUCT_ODE, SMALL_FIELDS, HELD_FIELDS, COMPLEX_EXP_ODE,
              COMPLEX_FUNCTION_ODE, LIST_ODE, EACH_ODE, RECORDS_ODE)

# Each shape, named in words, with its peers' program in bench/shapes/ and its problems: a
# document there, the peer that computes it, and the lengths of its two runs in steps.
SHAPES = [
    ("a stencil held at its rim by clauses", "stencils",
     [("rod", "rod", (200, 5200)), ("plate", "plate", (10, 510)),
      ("block", "block", (10, 410))]),
    ("the same stencil with an `if` at the rim and a Laplacian as a function", "stencils",
     [("rod_if", "rod", (200, 5200)), ("plate_if", "plate", (10, 510)),
      ("block_if", "block", (10, 410))]),
    ("the same stencil sown by the first step, under an `if` on its counter", "stencils",
     [("rod_sown", "rod", (200, 5200)), ("plate_sown", "plate", (10, 510)),
      ("block_sown", "block", (10, 410))]),
    ("a stencil whose rim copies its neighbour, by `clamp` on the index", "stencils",
     [("rod_clamp", "rod_clamp", (200, 8200)), ("sized", "sized", (10, 1010)),
      ("block_clamp", "block_clamp", (10, 1010))]),
    ("a stencil sown by the first step whose later box the clauses hold only as it runs",
     "stencils",
     [("rod_sown_held", "rod", (200, 10200)), ("plate_sown_held", "plate", (10, 1610)),
      ("block_sown_held", "block", (10, 1410))]),
    ("a stencil that reads more than its four neighbours: the diagonals, a field of coefficients, "
     "the step before", "stencils",
     [("plate_nine", "plate_nine", (10, 1610)), ("patchy", "patchy", (10, 510)),
      ("wave", "wave", (10, 710))]),
    ("a stencil around a torus by `mod`, upwind by an `if` on a field, and a rod of vectors",
     "stencils",
     [("cube_mod", "cube_mod", (10, 1010)), ("upwind", "upwind", (100, 2100)),
      ("string", "string", (200, 10200))]),
    ("a derived field that the step reads beside each site, over a state sown by the first step",
     "derived",
     [("flux", "flux", (200, 5200)), ("beads", "beads", (100, 2100)),
      ("sharpen", "sharpen", (10, 510))]),
    ("two fields on a torus, stepped in one batch", "batches",
     [("gray_scott", "gray_scott", (100, 2100)), ("prey", "prey", (100, 2100)),
      ("ripple", "ripple", (100, 2100))]),
    ("three fields, or a field of vectors, stepped in one batch, on a torus or a plate held by "
     "`clamp`", "batches",
     [("rock_paper_scissors", "rock_paper_scissors", (100, 8100)),
      ("fitzhugh", "fitzhugh", (100, 15100)), ("shallow", "shallow", (100, 12100))]),
    ("a derived field read by two updates, one of another derived field, and updates in blocks "
     "of their own", "derived",
     [("damped", "damped", (20, 3020)), ("slopes", "slopes", (20, 5020)),
      ("turns", "turns", (200, 20200))]),
    ("a step that reads a reduction of its own fields at every site", "reduced",
     [("relax", "relax", (20, 2420)), ("flock", "flock", (20, 2420)),
      ("rescaled", "rescaled", (20, 2420))]),
    ("a step that reads the largest or least value of its own field, or a count of its sites, at "
     "every site", "reduced",
     [("normalised", "normalised", (20, 2420)), ("clamped", "clamped", (20, 2420)),
      ("counted", "counted", (20, 2420))]),
    ("a step that reads a sum in order of its field's squares, magnitudes or first moment",
     "reduced",
     [("energy", "energy", (20, 2420)), ("spread", "spread", (20, 2420)),
      ("moment", "moment", (20, 2420))]),
    ("life on a torus, neighbours named one by one with `mod`", "tori",
     [("life", "life", (20, 2020)), ("highlife", "highlife", (20, 2020)),
      ("seeds", "seeds", (20, 2020))]),
    ("rules on a torus, neighbours summed over a window of 3 × 3", "tori",
     [("life_window", "life", (20, 2020)), ("blur", "blur", (20, 2020)),
      ("vote", "vote", (20, 2020))]),
    ("life and a vote on a torus of Bools, the neighbours counted by `if` one by one or over a "
     "window of 3 × 3, or joined by `and` and `or` alone", "boards",
     [("board_life", "life", (20, 2020)), ("board_window", "life", (20, 2020)),
      ("board_majority", "majority", (20, 2020))]),
    ("windows wider than three on a torus, of two axes and of three", "windows",
     [("box5", "box5", (10, 2010)), ("box7", "box7", (10, 810)), ("cube", "cube", (10, 1510))]),
    ("a window whose weights or offsets come from lists of constants, or whose positions a fold "
     "splits by `div` and `mod`", "windows",
     [("gauss", "gauss", (20, 5020)), ("cross", "cross", (20, 10020)),
      ("gauss_fold", "gauss", (20, 5020))]),
    ("the same windows with their offsets, and offsets beside weights, written as a list of "
     "pairs or triples: walked whole, taken apart by a tuple, and read by index through a "
     "function of the row", "windows",
     [("pairs_cross", "cross", (20, 10020)), ("pairs_gauss", "gauss", (20, 5020)),
      ("pairs_cube", "cube", (10, 1510))]),
    ("a window's count of sites that pass a test, a blur split in two by a derived field, and "
     "weights held in a field", "windows",
     [("count", "count", (20, 2520)), ("separable", "separable", (20, 5020)),
      ("gauss_field", "gauss", (20, 5020))]),
    ("windows of more sites than are written out: a square of nine by nine, a cube of five a side, "
     "and weights that a function of the offsets works out", "windows",
     [("box9", "box9", (10, 310)), ("cube5", "cube5", (10, 210)), ("tent", "tent", (10, 310))]),
    ("wider windows of other forms: a bell of eleven by eleven that `exp` weighs, a slab of seven "
     "by seven by three, and the range of a window held at the rim by `clamp`", "windows",
     [("bell", "bell", (10, 210)), ("flat", "flat", (10, 310)), ("held", "held", (10, 310))]),
    ("a window that several reductions read: the mean and the variance of seven by seven on a "
     "torus, the sites of a ring's window that pass a test summed and counted, and a cube of three "
     "a side without its greatest and its least", "readers",
     [("moments", "moments", (10, 310)), ("above_half", "above_half", (20, 1020)),
      ("trimmed", "trimmed", (10, 510))]),
    ("windows and short folds weighed by functions of their own offsets: a ring over nine sites and "
     "a torus of three axes over five by five by five, each by the inverse of one more than the "
     "squared distance, and a `reduce` over twelve sites weighed by `cos` of the index", "weighed",
     [("lorentz", "lorentz", (200, 5200)), ("inverse", "inverse", (10, 310)),
      ("waves", "waves", (200, 5200))]),
    ("stencils as a new user writes them: coefficients that functions of the coordinates give, a "
     "mean by `reduce` over a short index behind an `if` at the rim, red and black turns by the "
     "parity of `i + j`", "variants",
     [("anisotropic", "anisotropic", (10, 1010)), ("smoothed", "smoothed", (200, 10200)),
      ("checkerboard", "checkerboard", (10, 2010))]),
    ("stencils whose step works out Int arithmetic of the site's coordinates: a disc held warm by "
     "the squared distance from its centre, a pull toward a pattern by `mod` of products of the "
     "coordinates, a source on a rod by the squared distance from its middle", "coordinates",
     [("heater", "heater", (20, 5020)), ("smooth_seed", "smooth_seed", (10, 1010)),
      ("ripple_source", "ripple_source", (200, 20200))]),
    ("a stencil held at its rim by clauses whose step takes tens of microseconds: a rod, a plate, "
     "a cube", "stencils",
     [("strip", "strip", (200, 20200)), ("tile", "tile", (200, 20200)),
      ("small_block", "small_block", (200, 20200))]),
    ("updates that watch folds of a field beside its step: a rod of 200,000 sites and its total, "
     "hottest and coldest, a plate and its mean, hottest and coldest, a swarm of vectors and its "
     "sum and mean", "watched",
     [("watched_rod", "rod", (100, 3100)), ("watched_plate", "plate", (100, 3100)),
      ("watched_swarm", "swarm", (100, 3100))]),
    ("updates that watch folds of the sites that a test selects beside a field's step: the mean "
     "of a rod's warm sites, its hottest site below a half beside a count of the sites above a "
     "hundredth, and a swarm's mean speed of the particles that another field tags", "selected",
     [("warm_mean", "warm", (100, 3100)), ("below_peak", "below", (100, 3100)),
      ("tagged_speeds", "tagged", (100, 3100))]),
    ("updates that watch several folds of one field beside its step: a rod's total and the "
     "spread of its heat by the sums of the field and of its squares, a plate of Int counters "
     "and its total, largest and least, a plate and its mean, hottest, coldest and variance by a "
     "function of the field", "moments",
     [("spread_rod", "rod", (100, 3100)), ("census", "census", (20, 1020)),
      ("plate_moments", "plate", (100, 3100))]),
    ("grid forms as a newcomer writes them: an excitable medium on a torus whose cells count back "
     "to rest by `mod` and fire where a `reduce` over their four neighbours finds one that fires, "
     "a plate warmed on a square of its middle by a heater that swings with a scalar time, and an "
     "escape count of the values of a `fold` of a Complex that stands still once it has left",
     "grids",
     [("excitable", "excitable", (50, 2550)), ("heated", "heated", (100, 8100)),
      ("cubic_fold", "cubic_fold", (1, 7))]),
    ("boards of Bools on a torus whose windows are counted and the counts tested: some but not "
     "all of a window by `reduce` with `or` and with `and` beside its count's parity, a count "
     "tested as a range, and the count of the row above against that of the row below", "forms",
     [("edges", "edges", (10, 1010)), ("banded", "banded", (10, 1010)),
      ("tilted", "tilted", (10, 1010))]),
    ("grid forms as a newcomer writes them: a damped wave of two states whose Laplacian is a "
     "function, a rim written by an update of its own, and a blur in two passes of derived fields",
     "forms",
     [("damped_wave", "damped_wave", (10, 1010)), ("driven_rim", "driven_rim", (10, 2010)),
      ("two_pass", "two_pass", (10, 1010))]),
    ("plates as a newcomer writes them: two chemicals in one batch whose rim copies its neighbour "
     "by `clamp` in a function, heat through a conductivity field taken at each face as the "
     "harmonic mean of its two sites, and a field of `Complex` on a torus stepped by a Complex "
     "coefficient", "plates",
     [("gray_plate", "gray_plate", (10, 2010)), ("harmonic", "harmonic", (10, 1010)),
      ("phase_field", "phase_field", (10, 2010))]),
    ("images as a newcomer writes them: a blur of five by five weighed by a function of the "
     "offsets and clamped at the edge, medians of three down a column and across a row by `min` "
     "and `max`, and the middle of the least and the greatest of a window of three by three",
     "plates",
     [("window5", "window5", (10, 1010)), ("median", "median", (10, 2010)),
      ("extremes", "extremes", (10, 2010))]),
    ("Int and counted forms as a newcomer writes them: a sandpile that topples by `div` and "
     "`mod`, cells of three states read from a table by their state and their window's count "
     "of those that fire, and the count of a plate's sites above each of eight levels beside its "
     "step", "plates",
     [("sandpile", "sandpile", (10, 2010)), ("brain", "brain", (10, 1010)),
      ("levels", "levels", (10, 1010))]),
    ("heat held at the rim by clauses on plates far from square: 64 by 4096 and 4096 by 64",
     "plates",
     [("tall", "tall", (10, 2010)), ("wide", "wide", (10, 2010))]),
    ("chains of derived fields between updates: a blur in two passes on a plate held at its rim "
     "by `clamp`, a height worn down by its gradient's magnitude from two fields of differences "
     "that an `if` makes one-sided at the rim, and a blur, a threshold of it and a count of the "
     "neighbours past it on a ring of 200,000 sites", "chains",
     [("plate_blur", "plate_blur", (10, 1010)), ("gradient", "gradient", (10, 1010)),
      ("ring_chain", "ring_chain", (10, 2010))]),
    ("all-pairs gravity, the pull by `reduce` over an index, masses read per pair", "gravity",
     [("disc", "disc", (5, 305)), ("clusters", "clusters", (5, 305)),
      ("star", "star", (5, 305))]),
    ("the same pull as a sum of vectors", "gravity",
     [("disc_sum", "disc", (5, 305)), ("clusters_sum", "clusters", (5, 305)),
      ("star_sum", "star", (5, 305))]),
    ("escape-time over points, rows of unequal cost", "escapes",
     [("zoom", "zoom", (1, 11)), ("julia", "julia", (1, 11)), ("ship", "ship", (1, 11))]),
    ("escape-time with `Complex` and a declared product in a `while` fold", "escapes",
     [("zoom_complex", "zoom", (1, 11)), ("julia_complex", "julia", (1, 11)),
      ("ship_complex", "ship", (1, 11))]),
    ("the same pull as a sum over the bodies and their masses walked in lockstep", "pairs",
     [("ring", "ring", (100, 5100)), ("swarm", "swarm", (5, 305)),
      ("columns", "columns", (2, 102))]),
    ("the pull by `reduce` from some of the bodies, an `if` keeping the accumulator for the rest",
     "pairs",
     [("reach", "reach", (5, 305)), ("apart", "apart", (5, 305)), ("shell", "shell", (2, 102))]),
    ("the pull from the bodies within a cutoff alone, most pairs beyond it, where the arm divides, "
     "takes roots or powers", "gravity",
     [("cutoff", "cutoff", (5, 305)), ("repulsion", "repulsion", (5, 305)),
      ("neighbours", "neighbours", (5, 305))]),
    ("the pull on bodies whose coordinates are fields of their own, each component a reduce or "
     "a sum of its own over the pairs", "planar",
     [("planar", "planar", (5, 2005)), ("planar_sum", "planar_sum", (5, 2005)),
      ("spatial", "spatial", (5, 1505))]),
    ("pairs as a newcomer writes them: a pull by a function of two places that divides a vector "
     "by a softened cube, charges that a Bool field marks walked in lockstep with them and weighed "
     "by `^ 3`, bodies kicked and drifted in two update blocks, the kick a sum over the places "
     "walked whole", "pulls",
     [("soft_pull", "soft_pull", (5, 105)), ("masked", "masked", (5, 105)),
      ("leapfrog", "leapfrog", (10, 410))]),
    ("the pull from the other bodies alone, by `j != i`, by `j < i` with each pair's reaction on "
     "the other side, and under a mask of the living, each read under its test, of places that "
     "move as a whole field", "gravity",
     [("distinct", "distinct", (5, 305)), ("reaction", "reaction", (5, 305)),
      ("living", "living", (5, 305))]),
    ("sites that take those on one side of them, or on both but themselves, by a test of the "
     "index against the site: a rod by `j <= i` in a `reduce`, charges on a line by `j != i`, a rod "
     "by `i < j` in a `sum` of a comprehension", "sides",
     [("memory", "memory", (2, 42)), ("charges", "charges", (2, 32)),
      ("ahead", "ahead", (2, 42))]),
    ("the same sides over counts of sites that are not a multiple of four: the push by `j < i` "
     "with its reaction on 1003 bodies through a function of two places, a rod by `j <= i` in a "
     "`sum` of a comprehension, a rod by `i < j` in a `reduce`", "uneven",
     [("pushes", "pushes", (5, 305)), ("below", "below", (2, 42)), ("after", "after", (2, 42))]),
    ("counts to a root, to one and to a colour by `log`, by `while` folds of other fibers",
     "escapes",
     [("newton", "newton", (1, 41)), ("collatz", "collatz", (1, 201)),
      ("smooth", "smooth", (1, 21))]),
    ("counts as a fold over a fixed number of turns that stands still once it is done",
     "escapes",
     [("flagged", "flagged", (1, 61)), ("newton_turns", "newton", (1, 41)),
      ("collatz_turns", "collatz", (1, 201))]),
    ("sites of unequal cost in other boxes: rows as long as their place, three axes, a line",
     "escapes",
     [("triangle", "triangle", (1, 401)), ("layers", "layers", (1, 61)),
      ("line", "line", (1, 61))]),
    ("fields whose first axis is short beside the cores: colour planes each on a torus, two "
     "plates stacked, a slab of six layers", "layered",
     [("planes", "planes", (20, 4020)), ("stacked", "stacked", (20, 4020)),
      ("slab", "slab", (20, 10020))]),
    ("an ODE of a few Real states", "odes",
     [("lorenz", "lorenz", (1_000_000, 21_000_000)),
      ("rossler", "rossler", (1_000_000, 21_000_000)),
      ("oscillator", "oscillator", (1_000_000, 21_000_000))]),
    ("the same ODE as one state of a vector fiber", "odes",
     [("lorenz_vector", "lorenz", (1_000_000, 21_000_000)),
      ("rossler_vector", "rossler", (1_000_000, 21_000_000)),
      ("oscillator_vector", "oscillator", (1_000_000, 21_000_000))]),
    (LIST_ODE, "odes",
     [("lorenz_list", "lorenz", (1_000_000, 21_000_000)),
      ("rossler_list", "rossler", (1_000_000, 21_000_000)),
      ("oscillator_list", "oscillator", (1_000_000, 21_000_000))]),
    (EACH_ODE, "odes",
     [("food_chain", "food_chain", (1_000_000, 21_000_000)),
      ("ring_each", "ring_each", (1_000_000, 21_000_000)),
      ("decay_each", "decay_each", (1_000_000, 21_000_000))]),
    (BRANCHING_ODE, "odes",
     [("bounce", "bounce", (10_000_000, 710_000_000)),
      ("neuron", "neuron", (1_000_000, 121_000_000)),
      ("rotor", "rotor", (1_000_000, 41_000_000))]),
    (PRODUCT_ODE, "odes",
     [("hop", "hop", (10_000_000, 710_000_000)),
      ("spiking", "spiking", (1_000_000, 121_000_000)),
      ("thermostat", "thermostat", (1_000_000, 161_000_000))]),
    ("an ODE of one `Complex`, matrix or product state", "odes",
     [("landau", "landau", (1_000_000, 101_000_000)),
      ("turn", "turn", (1_000_000, 301_000_000)),
      ("kepler", "kepler", (1_000_000, 51_000_000)), ("frame", "frame", (1_000_000, 51_000_000))]),
    (COMPLEX_EXP_ODE, "odes",
     [("phasor", "phasor", (1_000_000, 21_000_000)), ("phases", "phases", (1_000_000, 11_000_000)),
      ("winding", "winding", (1_000_000, 21_000_000))]),
    (COMPLEX_FUNCTION_ODE, "odes",
     [("swing", "swing", (1_000_000, 21_000_000)), ("roots", "roots", (1_000_000, 21_000_000)),
      ("spiral", "spiral", (1_000_000, 11_000_000))]),
    ("Int work at each site: a rule read from a list at the index that neighbours spell, by their "
     "places or by their count, and a walk down short links by a `while` fold", "rules",
     [("elementary", "elementary", (100, 2100)), ("totalistic", "totalistic", (100, 2100)),
      ("chase", "chase", (2, 252))]),
    ("particles and pairs as a newcomer writes them: a chain of masses in the plane on springs "
     "of a rest length, its neighbours by index and its ends by an `if`, particles in a box "
     "turned back by an `if` on each coordinate, atoms pushed apart by a force summed over all "
     "the others that is zero beyond a cut-off", "particles",
     [("springs", "springs", (100, 5100)), ("walls", "walls", (100, 10100)),
      ("shortrange", "shortrange", (5, 1505))]),
    ("reductions that a step reads, as a newcomer writes them: the overlap of two fields by the "
     "sum of their product, the place of the highest site by `reduce` over the index, a mean and "
     "a variance by one `reduce` of a declared product over the field", "tallies",
     [("overlap", "overlap", (20, 4020)), ("peak", "peak", (20, 5020)),
      ("running", "running", (20, 1520))]),
    ("counts that a step reads, as a newcomer writes them: a median bracketed by the count of "
     "sites below its middle, Int counters reduced by `max` and a count of those that hold it, "
     "a Monte Carlo count by a hash of the step and the site", "tallies",
     [("halving", "halving", (20, 520)), ("tally", "tally", (20, 2020)),
      ("darts", "darts", (20, 4020))]),
    ("grids of other boxes as a newcomer writes them: a cube held cold by clauses on two faces "
     "and wrapped by `mod` across the others, a Jacobi solve of a plate whose source is summed "
     "over a list of charged points, and three fields on a ring in one batch whose first takes "
     "at each site the root of a cubic by a `while` fold", "media",
     [("slab_faces", "slab_faces", (10, 2010)), ("poisson", "poisson", (10, 5010)),
      ("settle", "settle", (10, 2010))]),
    ("rings and rods as a newcomer writes them: Int walkers stepped left or right by a hash of "
     "the step and their index, a rod drawn toward its running maximum that a `fold` along it "
     "works out, and two `Complex` fields on a ring turned into each other by a table of Complex "
     "coefficients", "rings",
     [("walkers", "walkers", (10, 2010)), ("crest", "crest", (10, 2010)),
      ("spinor", "spinor", (10, 3010))]),
    (VECTOR6_ODE, "sixes",
     [("orbit6", "orbit6", (1_000_000, 21_000_000)),
      ("lorenz96", "lorenz96", (1_000_000, 21_000_000)),
      ("coupled", "coupled", (1_000_000, 21_000_000))]),
    ("fields of other fibers as a newcomer writes them: a ring of 2 × 2 rotations turned by a "
     "field of small turns and drawn toward their neighbours, an image of colours on a torus "
     "blended by `mix`, particles in a round arena reflected off its wall by a function of two "
     "vectors under an `if`", "fibers",
     [("dials", "dials", (10, 4010)), ("tints", "tints", (2, 102)),
      ("arena", "arena", (100, 20100))]),
    ("Int rules as a newcomer writes them: a ring automaton whose rule is the bits of an Int, "
     "found by halving it in a `reduce`, a ring of Lehmer generators stirred by their "
     "neighbours, numbers stepped by their digit sums that a `while` fold of a declared product "
     "finds", "bits",
     [("rule_bits", "rule_bits", (100, 2100)), ("lehmer", "lehmer", (100, 3100)),
      ("digits", "digits", (10, 810))]),
    (RECORDS_ODE, "records",
     [("herd", "herd", (1_000_000, 41_000_000)),
      ("pendulums", "pendulums", (1_000_000, 21_000_000)),
      ("trio", "trio", (1_000_000, 21_000_000))]),
    (SMALL_FIELDS, "small",
     [("bodies", "bodies", (100_000, 2_100_000)), ("chain", "chain", (100_000, 4_100_000)),
      ("spins", "spins", (100_000, 1_100_000))]),
    (HELD_FIELDS, "small",
     [("automaton", "automaton", (100_000, 2_100_000)), ("balls", "balls", (100_000, 2_100_000)),
      ("nearing", "nearing", (100_000, 2_100_000)), ("longchain", "longchain", (1_000, 21_000))]),
    ("reductions along one axis that a step reads, as a newcomer writes them: each row of a plate "
     "drawn toward its mean by a `sum` along the row, a matrix times a vector by a `sum` of a "
     "comprehension along each row in a power iteration, and a cube summed down its depth to a "
     "plane that its sites are drawn toward", "axes",
     [("row_mean", "row_mean", (10, 1010)), ("power", "power", (10, 1010)),
      ("depth", "depth", (10, 510))]),
    ("scans by `fold` along a rod that a step reads, as a newcomer writes them: a prefix sum whose "
     "mean up to each site draws the site toward it, an exponential filter from the rod's left "
     "end, and a running count of Int states that turns each cell", "scans",
     [("prefix", "prefix", (10, 1010)), ("smoothing", "smoothing", (10, 1010)),
      ("ranks", "ranks", (10, 1010))]),
    ("reads of a field at an index that each site works out by `floor`, as a newcomer writes "
     "them: tracers carried around a torus by a fixed flow at the cell of their place, a rod "
     "mapped through a table between the two entries about its value, and a List of beads that "
     "an `each` pushes by the slope of the cell under each", "gathers",
     [("tracers", "tracers", (10, 2010)), ("lookup", "lookup", (10, 2010)),
      ("bead_list", "bead_list", (1_000, 101_000))]),
    ("stencils on other boxes as a newcomer writes them: heat on a cube wrapped by functions of "
     "the index whose `if` reads across at either end, nine points weighed by a function of the "
     "offset behind an `if` at the rim, and a wave of two states, now and the step before, held "
     "by `clamp` in a function", "fields",
     [("cube_wrap", "cube_wrap", (10, 1010)), ("nine_point", "nine_point", (10, 2010)),
      ("wave_two", "wave_two", (10, 2010))]),
    ("windows reduced by other than a sum: the brightest of five by five by `max` on a torus, the "
     "least of three by three by a `reduce` over its rows held by `clamp`, and Int cells that take "
     "a twisted majority of a window held by `clamp`", "fields",
     [("dilate", "dilate", (10, 1010)), ("erode", "erode", (10, 1010)),
      ("majority_clamp", "majority_clamp", (10, 2010))]),
    ("fields of other fibers and fields that follow each other: vectors smoothed on a torus, a "
     "declared product of heat and dye held by clauses, and a field drawn toward the new value of "
     "another by a derived field that both updates read", "fields",
     [("vector_heat", "vector_heat", (10, 2010)), ("pair_heat", "pair_heat", (10, 2010)),
      ("lagged", "lagged", (10, 2010))]),
    ("rings, sown plates and escapes: a ring of Bools whose neighbours functions with an `if` "
     "name, a dye carried by a speed that a function of the site gives on a ring sown by its "
     "first step, a torus sown by its first step whose source the step count switches, and "
     "escape times of an orbit of vectors by a `while` fold", "fields",
     [("rule_bools", "rule_bools", (100, 5100)), ("carried", "carried", (10, 510)),
      ("sown_plate", "sown_plate", (10, 2010)), ("escape_vector", "escape_vector", (1, 21))]),
]

# Steps of forms that the rows above do not hold: ODEs of a matrix, a Complex, a product of a vector
# and a Real, by a function of the state, by a `while` fold and under an `if`; pulls through a
# function of two bodies and by `reduce` over a List; folds and counts that a step reads.
UNSEEN_ODES = ("ODEs of other fibers as a newcomer writes them: a 2 × 2 matrix carried by a linear "
               "flow, a Complex turned and pushed, a rocket of a vector speed and a Real mass")
UNSEEN_RULES = ("ODEs stepped by a rule of their own: the classical Runge–Kutta rule as a function "
                "of a vector state, an implicit Euler step solved by a `while` fold, a ball in a "
                "box turned back by an `if` on each coordinate of two vector states")
UNSEEN_FLOCK = ("a List of twelve records moved by an `each`, each pulled by a `reduce` over the "
                "others under an `if` on their distance")
SHAPES += [
    (UNSEEN_ODES, "unseen_steps",
     [("mat_flow", "mat_flow", (1_000_000, 41_000_000)),
      ("damped_turn", "damped_turn", (1_000_000, 41_000_000)),
      ("rocket", "rocket", (1_000_000, 41_000_000))]),
    (UNSEEN_RULES, "unseen_steps",
     [("rk4_lorenz", "rk4_lorenz", (1_000_000, 11_000_000)),
      ("implicit", "implicit", (100_000, 2_100_000)),
      ("box_ball", "box_ball", (1_000_000, 41_000_000))]),
    (UNSEEN_FLOCK, "unseen_steps", [("flock_list", "flock_list", (10_000, 210_000))]),
    ("pulls and folds as a newcomer writes them: bodies of a declared product pulled through a "
     "function of two bodies only within a cutoff, two fields of vectors turned by the sum of "
     "their `dot`, a rod cooled toward the `mean` of its warm sites by a mask", "unseen_steps",
     [("near_pull", "near_pull", (2, 42)), ("aligned_fields", "aligned_fields", (20, 2020)),
      ("warm_share", "warm_share", (20, 2020))]),
    ("counts and extremes that a step reads, as a newcomer writes them: a field's largest and "
     "smallest values and the place of the largest, the count of close pairs over a 2-D box of "
     "pairs, a count for each of sixteen bins, the count and sum of tall sites of an Int plate",
     "unseen_steps",
     [("spread_ends", "spread_ends", (20, 1020)), ("close_pairs", "close_pairs", (20, 2020)),
      ("binned", "binned", (20, 2020)), ("sand_count", "sand_count", (10, 510))]),
]
ODE_SHAPES += (UNSEEN_ODES, UNSEEN_RULES, UNSEEN_FLOCK)


def pinned(cores, command):
    """`command` under `taskset` on `cores`, with OpenMP on as many threads."""
    listed = ",".join(str(core) for core in cores)
    return ["env", f"OMP_NUM_THREADS={len(cores)}", "taskset", "-c", listed, *command]


def sorvel_command(document, steps, engine="wasm"):
    return [SORVEL, "run", f"bench/shapes/{document}.sorv", "--steps", str(steps), "--format",
            "json", "--strategy", f"engine={engine}"]


def compile_seconds(report):
    """What the compiles of a run of sorvel took on the clock, from the report that it wrote: its
    updates' and its other kernels' setups."""
    with open(report) as file:
        told = json.load(file)
    return sum(entry.get("setup_seconds") or 0
               for entry in told.get("updates", []) + told.get("kernels", []))


def busy_ticks(cores):
    """The clock ticks that `cores` have spent on anything but idling, since the machine started."""
    with open("/proc/stat") as stat:
        fields = {line.split()[0]: [int(field) for field in line.split()[1:]] for line in stat
                  if line.startswith("cpu")}
    # Of user, nice, system, idle, iowait, irq, softirq and steal, all but idle and iowait.
    return sum(sum(fields[f"cpu{core}"][:8]) - sum(fields[f"cpu{core}"][3:5]) for core in cores)


TICK = os.sysconf("SC_CLK_TCK")


def timed(command, cores, limit):
    """The seconds that a run of `command` took on the clock, of the processor and of the system,
    and the processor's seconds that other processes took on its cores meanwhile; None where it
    was stopped after `limit` seconds."""
    ticks = busy_ticks(cores)
    begun = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL)
    # Not `process.kill`, which first reaps a child that has just ended, and so leaves `wait4`
    # none to wait for; and by a descriptor of the process, so that a stop as it ends finds it
    # gone, where its number could already be another's.
    handle = os.pidfd_open(process.pid)

    def stop():
        with contextlib.suppress(ProcessLookupError):
            signal.pidfd_send_signal(handle, signal.SIGKILL)

    stopper = threading.Timer(limit, stop)
    stopper.start()
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - begun
    stopper.cancel()
    stopper.join()
    os.close(handle)
    others = (busy_ticks(cores) - ticks) / TICK - usage.ru_utime - usage.ru_stime
    if os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGKILL:
        return None
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(command)} failed")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_stime, max(others, 0)


class Least:
    """The least times of the runs of one command, and the share of its cores that other
    processes held over all its runs."""

    def __init__(self):
        self.wall = self.processor = self.system = self.stepping = float("inf")
        self.stopped = 0
        self.clock = self.others = 0

    def add(self, command, cores, limit, compiled=False):
        """`compiled` where `command` is sorvel's: its run on several cores is then also timed
        without what its compiles took on the clock, as its own report tells."""
        with tempfile.TemporaryDirectory() as folder:
            report = f"{folder}/report.json"
            if compiled:
                command = [*command, "--report", report]
            run = timed(pinned(cores, command), cores, limit)
            if run is None:
                self.stopped += 1
                return
            setup = compile_seconds(report) if compiled else 0
        wall, processor, system, others = run
        if wall < self.wall:
            self.wall, self.system = wall, system
        self.stepping = min(self.stepping, wall - setup)
        self.processor = min(self.processor, processor)
        self.clock += wall * len(cores)
        self.others += others

    def taken(self, cores):
        """On one core, the processor's time; on several, the clock's less the compiles'; None
        where every run was stopped."""
        if self.stopped == REPEATS:
            return None
        return self.processor if len(cores) == 1 else self.stepping


def steps_us(runs, cores, limits):
    """Each program's step in microseconds on `cores`: the difference of its least runs at the two
    lengths over the steps between them, or None where the longer run took no longer, which says
    nothing, or where every run of a length was stopped past its limit; the share of the clock
    that sorvel's longer run spent in the system; and the share of the cores that other processes
    held meanwhile."""
    least = {key: Least() for key in runs}
    for _ in range(REPEATS):
        for key, command in runs.items():
            least[key].add(command, cores, limits[key], compiled=key[0] == "ours")
    steps, stopped = {}, {}
    for program in ("ours", "theirs"):
        (short_length, short), (long_length, long) = sorted(
            (key[1], least[key].taken(cores)) for key in runs if key[0] == program)
        stopped[program] = short is None or long is None
        steps[program] = (None if stopped[program] or long <= short
                          else (long - short) / (long_length - short_length) * 1e6)
    ours_long = least[("ours", max(length for _, length in runs))]
    system = ours_long.system / ours_long.wall if ours_long.wall != float("inf") else None
    clock = sum(run.clock for run in least.values())
    others = sum(run.others for run in least.values()) / clock if clock else None
    return steps, stopped, system, others, {key: run.wall for key, run in least.items()}


def least_processor_times(document, steps, engines, limits):
    """The least processor time of a whole run on one core under each engine, the engines' runs
    taken in turn so that a burst of other work falls on each alike; None for an engine whose
    run was stopped past its limit in seconds, which is then not run again."""
    least = {engine: Least() for engine in engines}
    for _ in range(AUTO_REPEATS):
        for engine in engines:
            if not least[engine].stopped:
                least[engine].add(sorvel_command(document, steps, engine), ONE, limits[engine])
    return {engine: None if run.stopped else run.processor for engine, run in least.items()}


def auto_over_best(document, steps):
    """A whole run under `auto` on one core over that of the quicker of the module and bytecode.
    Bytecode is timed only where its run ends within the module's time, as it does where a run is
    too short to repay compiling, so that a run it would lose costs no more than that. None where
    a run of `auto` or of the module was stopped."""
    first = Least()
    first.add(sorvel_command(document, steps, "wasm"), ONE, ONE_CORE_LIMIT)
    # The module's run may itself have been stopped, and left its least time infinite.
    limits = {"auto": ONE_CORE_LIMIT, "wasm": ONE_CORE_LIMIT,
              "bytecode": min(first.processor + 0.5, ONE_CORE_LIMIT)}
    least = least_processor_times(document, steps, ["auto", "wasm", "bytecode"], limits)
    if least["auto"] is None or least["wasm"] is None:
        return None
    return least["auto"] / min(least["wasm"], least["bytecode"] or least["wasm"])


def answer(command, cores):
    return subprocess.run(pinned(cores, command), capture_output=True, text=True,
                          check=True).stdout.strip()


def ratio(ours, theirs):
    return ours / theirs if ours and theirs else None


def shown(number, width, digits=".2f", missing="noise"):
    return f"{number:{width}{digits}}" if number is not None else f"{missing:>{width}}"


def main():
    chosen = set(sys.argv[1:])
    print(f"on cores {CORES}, and on core {ONE[0]} alone; each ratio is a step over C's on as "
          f"many cores; the least of {REPEATS} runs of each length, on one core of the "
          "processor's time and on eight of the clock's; 'sys 8' is the share of the clock that "
          "sorvel's longer run on eight cores spent in the system, and 'others 8' the share of "
          "the eight cores that other processes held while the row ran on them")
    if len(COUNTS) == 1:
        print(f"the mask holds fewer than {THREADS} cores: each row runs on core {ONE[0]} alone, "
              "and 'sys' and 'others' are that core's")
    print(f"{'shape and problem':<50}{'C 1 µs':>10}{'× C 1':>7}{'C 8 µs':>10}{'× C 8':>7}"
          f"{'8 / 1':>7}{'sys 8':>7}{'others 8':>9}{'auto/best':>10}")
    met = True
    with tempfile.TemporaryDirectory() as folder:
        for shape, program, problems in SHAPES:
            problems = [problem for problem in problems if not chosen or problem[0] in chosen]
            if not problems:
                continue
            peer = f"{folder}/{program}"
            subprocess.run(["gcc", "-O3", "-march=native", "-ffp-contract=off", "-fno-math-errno",
                            "-fopenmp", f"bench/shapes/{program}.c", "-o", peer, "-lm"],
                           check=True)
            print(shape)
            for document, name, lengths in problems:
                runs = {}
                for length in lengths:
                    runs[("ours", length)] = sorvel_command(document, length)
                    runs[("theirs", length)] = [peer, name, str(length)]
                ours, theirs = {}, {}
                limits = {key: ONE_CORE_LIMIT for key in runs}
                for cores in COUNTS:
                    steps, stopped, system, others, walls = steps_us(runs, cores, limits)
                    ours[len(cores)], theirs[len(cores)] = steps["ours"], steps["theirs"]
                    # On eight cores, a run is stopped that takes longer than its least on one.
                    limits = {key: min(1.5 * wall + 0.5, ONE_CORE_LIMIT)
                              for key, wall in walls.items()}
                for steps in (ours, theirs):
                    steps.setdefault(THREADS, None)
                    # A step on eight cores under a sixteenth of that on one, twice what the cores
                    # and their caches give, is no step of the program's: its shorter run was held
                    # up, and the difference of the two shrank.
                    alone, shared = steps[1], steps[THREADS]
                    if None not in (alone, shared) and shared < alone / (2 * THREADS):
                        steps[THREADS] = None
                ratios = {count: ratio(ours[count], theirs[count]) for count in ours}
                automatic = auto_over_best(document, lengths[1])
                # Without eight cores in the mask, their columns are left empty.
                eight = "noise" if len(COUNTS) > 1 else "-"
                print(f"  {document:<48}{shown(theirs[1], 10, '.4g')}{shown(ratios[1], 7)}"
                      f"{shown(theirs[THREADS], 10, '.4g', eight)}"
                      f"{shown(ratios[THREADS], 7, missing=eight)}"
                      f"{shown(ratio(ours[THREADS], ours[1]), 7, missing=eight)}"
                      f"{shown(system, 7, '.1%')}{shown(others, 9, '.0%')}{shown(automatic, 10)}")
                if automatic is None:
                    print(f"    a whole run on one core took longer than {ONE_CORE_LIMIT} s")
                    met = False
                elif automatic > MOST_TIMES_BEST:
                    print(f"    `auto` takes {automatic:.2f} × the best engine's run on one core, "
                          f"against at most {MOST_TIMES_BEST}")
                    met = False
                if stopped["ours"]:
                    print(f"    sorvel took longer on {THREADS} cores than half as long again as on one")
                    met = False
                if stopped["theirs"]:
                    print(f"    C took longer on {THREADS} cores than half as long again as on one: held up")
                for count, times in ratios.items():
                    bound = (MOST_TIMES_C_OF_A_BRANCHING_ODE
                             if shape in ODE_SHAPES else MOST_TIMES_C[count])
                    if times is not None and times > bound:
                        print(f"    {times:.2f} × C on {count}, against at most {bound}")
                        met = False
                alone = answer(sorvel_command(document, lengths[0]), ONE)
                shared = answer(sorvel_command(document, lengths[0]), CORES)
                if len(CORES) > 1 and alone != shared:
                    print(f"    on {THREADS} cores it gives {shared}, and on one {alone}")
                    met = False
    sys.exit(0 if met else 1)


if __name__ == "__main__":
    main()
