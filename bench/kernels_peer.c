/* The programs of kernels_bench, written by hand. `kernels_peer NAME` prints the best time of one
   step in milliseconds, and a sum over its state after the steps of the answer check: of the
   velocities squared for nbody, since the sum of the positions hardly moves. Built with OpenMP, as
   cores_bench builds it, each outer loop of a step is shared out over the threads, and a step is
   timed by the clock on the wall, since the threads' processor times add up. */

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>

#include "heat_by_hand.h"

#ifndef PEER_SIDE
#define PEER_SIDE 1024
#endif
#ifndef PEER_BODIES
#define PEER_BODIES 2048
#endif

enum { side = PEER_SIDE, sites = side * side, bodies = PEER_BODIES, limit = 100 };
enum { rounds = 5, checked_steps = 10 };

static double now(void) {
  struct timespec t;
#ifdef _OPENMP
  clock_gettime(CLOCK_MONOTONIC, &t);
#else
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
#endif
  return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
}

/* A plane on huge pages, as sorvel's kernels and NumPy's large arrays have them: with small pages
   a step over a plane of 8 MB spends much of its time on misses of the page table. */
static void *plane(size_t bytes) {
  const size_t huge = (size_t)1 << 21;
  size_t rounded = (bytes + huge - 1) / huge * huge;
  void *start = aligned_alloc(huge, rounded);
  if (start) madvise(start, rounded, MADV_HUGEPAGE);
  return start;
}

/* Heat. */

static double *heat_u, *heat_next;

static void heat_start(void) {
  for (int64_t i = 0; i < side; i++)
    for (int64_t j = 0; j < side; j++) heat_u[i * side + j] = sin(0.05 * i) * cos(0.03 * j);
}

static void heat_step(void) {
  heat_by_hand(heat_u, heat_next, side);
  double *swap = heat_u;
  heat_u = heat_next;
  heat_next = swap;
}

static double heat_sum(void) {
  double total = 0;
  for (int64_t site = 0; site < sites; site++) total += heat_u[site];
  return total;
}

/* Life. */

static int64_t *life_cells, *life_next;

static void life_start(void) {
  for (int64_t i = 0; i < side; i++)
    for (int64_t j = 0; j < side; j++) life_cells[i * side + j] = (i * i * 31 + j * j * 17 + i * j) % 7 < 3;
}

/* The rule at one site, given the rows above, at and below it and its columns on either side. */
static inline int64_t life_rule(const int64_t *restrict up, const int64_t *restrict row,
                                const int64_t *restrict down,
                                int64_t left, int64_t j, int64_t right) {
  int64_t k = up[left] + up[j] + up[right] + row[left] + row[right] + down[left] + down[j] +
              down[right];
  return (k == 3) | ((k == 2) & (row[j] == 1));
}

/* The wrap of the torus is worked out once a row, for its two edge columns, so that the loop over
   the middle of the row reads plain offsets and vectorises. */
static void life_step(void) {
  const int64_t *restrict c = life_cells;
  int64_t *restrict next = life_next;
  const int64_t n = side;
  EACH_THREAD_A_BLOCK
  for (int64_t i = 0; i < n; i++) {
    const int64_t *up = c + (i == 0 ? n - 1 : i - 1) * n;
    const int64_t *row = c + i * n;
    const int64_t *down = c + (i == n - 1 ? 0 : i + 1) * n;
    int64_t *out = next + i * n;
    out[0] = life_rule(up, row, down, n - 1, 0, 1);
    for (int64_t j = 1; j < n - 1; j++) out[j] = life_rule(up, row, down, j - 1, j, j + 1);
    out[n - 1] = life_rule(up, row, down, n - 2, n - 1, 0);
  }
  int64_t *swap = life_cells;
  life_cells = life_next;
  life_next = swap;
}

static double life_sum(void) {
  int64_t total = 0;
  for (int64_t site = 0; site < sites; site++) total += life_cells[site];
  return (double)total;
}

/* N bodies. */

static double x[bodies], y[bodies], z[bodies], vx[bodies], vy[bodies], vz[bodies];

static void nbody_start(void) {
  for (int i = 0; i < bodies; i++) {
    x[i] = cos(0.1 * i) * (1.0 + 0.01 * i);
    y[i] = sin(0.1 * i) * (1.0 + 0.01 * i);
    z[i] = 0.001 * i;
    vx[i] = vy[i] = vz[i] = 0.0;
  }
}

static const double dt = 0.001;
static double ax[bodies], ay[bodies], az[bodies];

/* The formula divides once a pair, by the cube of the softened distance. */
static void nbody_accelerate(void) {
  const double soft = 0.01;
  EACH_THREAD_A_BLOCK
  for (int i = 0; i < bodies; i++) {
    double sx = 0, sy = 0, sz = 0;
    for (int j = 0; j < bodies; j++) {
      double dx = x[j] - x[i], dy = y[j] - y[i], dz = z[j] - z[i];
      double r = sqrt(dx * dx + dy * dy + dz * dz + soft);
      double scale = 1.0 / (r * r * r);
      sx += dx * scale;
      sy += dy * scale;
      sz += dz * scale;
    }
    ax[i] = sx, ay[i] = sy, az[i] = sz;
  }
}

/* The draft's formula, `d / r³` with `d` a vector, divides three times a pair. */
static void nbody_accelerate_draft(void) {
  const double soft = 0.01;
  EACH_THREAD_A_BLOCK
  for (int i = 0; i < bodies; i++) {
    double sx = 0, sy = 0, sz = 0;
    for (int j = 0; j < bodies; j++) {
      double dx = x[j] - x[i], dy = y[j] - y[i], dz = z[j] - z[i];
      double r = sqrt(dx * dx + dy * dy + dz * dz + soft);
      double cube = r * r * r;
      sx += dx / cube;
      sy += dy / cube;
      sz += dz / cube;
    }
    ax[i] = sx, ay[i] = sy, az[i] = sz;
  }
}

/* Each body moves with its old velocity, which then takes the kick. */
static void nbody_step(void) {
  nbody_accelerate();
  for (int i = 0; i < bodies; i++) {
    x[i] += dt * vx[i], y[i] += dt * vy[i], z[i] += dt * vz[i];
    vx[i] += dt * ax[i], vy[i] += dt * ay[i], vz[i] += dt * az[i];
  }
}

/* Each body takes the kick first and moves with its new velocity. */
static void nbody_kick_then_move(void) {
  for (int i = 0; i < bodies; i++) {
    vx[i] += dt * ax[i], vy[i] += dt * ay[i], vz[i] += dt * az[i];
    x[i] += dt * vx[i], y[i] += dt * vy[i], z[i] += dt * vz[i];
  }
}

static void nbody_kicked_step(void) {
  nbody_accelerate();
  nbody_kick_then_move();
}

static void nbody_draft_step(void) {
  nbody_accelerate_draft();
  nbody_kick_then_move();
}

static double nbody_sum(void) {
  double total = 0;
  for (int i = 0; i < bodies; i++) total += vx[i] * vx[i] + vy[i] * vy[i] + vz[i] * vz[i];
  return total;
}

/* Mandelbrot: one step computes the picture. */

static int64_t picture[sites];

static void mandelbrot_start(void) {}

static void mandelbrot_step(void) {
  EACH_THREAD_A_BLOCK
  for (int64_t i = 0; i < side; i++) {
    for (int64_t j = 0; j < side; j++) {
      double cr = -2.0 + 3.0 * j / side, ci = -1.5 + 3.0 * i / side;
      double zr = 0, zi = 0;
      int64_t k = 0;
      for (int t = 0; t < limit; t++) {
        if (hypot(zr, zi) > 2.0) break;
        double r = zr * zr - zi * zi + cr;
        zi = zr * zi + zi * zr + ci;
        zr = r;
        k++;
      }
      picture[i * side + j] = k;
    }
  }
}

/* The same, with the escape decided on the square of the modulus. */
static void mandelbrot_squared_step(void) {
  EACH_THREAD_A_BLOCK
  for (int64_t i = 0; i < side; i++) {
    for (int64_t j = 0; j < side; j++) {
      double cr = -2.0 + 3.0 * j / side, ci = -1.5 + 3.0 * i / side;
      double zr = 0, zi = 0;
      int64_t k = 0;
      while (zr * zr + zi * zi <= 4.0 && k < limit) {
        double r = zr * zr - zi * zi + cr;
        zi = 2.0 * zr * zi + ci;
        zr = r;
        k++;
      }
      picture[i * side + j] = k;
    }
  }
}

static double mandelbrot_sum(void) {
  int64_t total = 0;
  for (int64_t site = 0; site < sites; site++) total += picture[site];
  return (double)total;
}

/* Lorenz: one step is five million of the system's. */

static double lx, ly, lz;

static void lorenz_start(void) { lx = ly = lz = 1.0; }

static void lorenz_step(void) {
  const double dt = 0.0001;
  double x0 = lx, y0 = ly, z0 = lz;
  for (int k = 0; k < 5000000; k++) {
    double x1 = x0 + dt * (10.0 * (y0 - x0));
    double y1 = y0 + dt * (x0 * (28.0 - z0) - y0);
    double z1 = z0 + dt * (x0 * y0 - 8.0 / 3.0 * z0);
    x0 = x1, y0 = y1, z0 = z1;
  }
  lx = x0, ly = y0, lz = z0;
}

/* The same by the midpoint rule, with its half step written out as the documents write it. */
static void lorenz_midpoint_step(void) {
  const double dt = 0.0001;
  double x0 = lx, y0 = ly, z0 = lz;
  for (int k = 0; k < 5000000; k++) {
    double hx = x0 + 0.5 * dt * (10.0 * (y0 - x0));
    double hy = y0 + 0.5 * dt * (x0 * (28.0 - z0) - y0);
    double hz = z0 + 0.5 * dt * (x0 * y0 - 8.0 / 3.0 * z0);
    double x1 = x0 + dt * (10.0 * (hy - hx));
    double y1 = y0 + dt * (hx * (28.0 - hz) - hy);
    double z1 = z0 + dt * (hx * hy - 8.0 / 3.0 * hz);
    x0 = x1, y0 = y1, z0 = z1;
  }
  lx = x0, ly = y0, lz = z0;
}

static double lorenz_sum(void) { return lx + ly + lz; }

struct Program {
  const char *name;
  void (*start)(void);
  void (*step)(void);
  double (*sum)(void);
  int steps_per_round;
};

static const struct Program programs[] = {
    {"heat", heat_start, heat_step, heat_sum, 50},
    {"life", life_start, life_step, life_sum, 50},
    {"nbody", nbody_start, nbody_step, nbody_sum, 3},
    {"nbody_kicked", nbody_start, nbody_kicked_step, nbody_sum, 3},
    {"nbody_draft", nbody_start, nbody_draft_step, nbody_sum, 3},
    {"mandelbrot", mandelbrot_start, mandelbrot_step, mandelbrot_sum, 1},
    {"mandelbrot_squared", mandelbrot_start, mandelbrot_squared_step, mandelbrot_sum, 1},
    {"lorenz", lorenz_start, lorenz_step, lorenz_sum, 1},
    {"lorenz_midpoint", lorenz_start, lorenz_midpoint_step, lorenz_sum, 1},
};

int main(int argc, char **argv) {
  heat_u = plane(sites * sizeof *heat_u), heat_next = plane(sites * sizeof *heat_next);
  life_cells = plane(sites * sizeof *life_cells), life_next = plane(sites * sizeof *life_next);
  for (size_t p = 0; p < sizeof programs / sizeof *programs; p++) {
    const struct Program *program = &programs[p];
    if (argc > 1 && strcmp(argv[1], program->name) != 0) continue;
    program->start();
    int checked = program->steps_per_round == 1 ? 1 : checked_steps;
    for (int k = 0; k < checked; k++) program->step();
    double sum = program->sum();
    double best = INFINITY;
    for (int round = 0; round < rounds; round++) {
      double begun = now();
      for (int k = 0; k < program->steps_per_round; k++) program->step();
      best = fmin(best, (now() - begun) / program->steps_per_round);
    }
    printf("%s %.17g %.6g\n", program->name, sum, best);
  }
  return 0;
}
