/* The steps of shapes_bench that read a reduction of their own fields at every site, written by
   hand: `reduced NAME STEPS` takes so many steps and prints a sum. A step that reads a sum first
   folds its field in order on one thread, as a sum that keeps its bits must; one that reads a
   largest or least value or a count reduces it over OpenMP's threads, since its answer does not
   hang on the order. Each then shares the sites of the update out over the threads; the wrap of a
   torus or a loop is taken apart at its edges, so that the inner loops hold no division. */

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "peer.h"

/* One row of heat on the torus, pulled toward the mean. */
static void relax_row(const double* restrict u, double* restrict next, int64_t n, int64_t up,
                      int64_t row, int64_t down, double dt, double average) {
#define RELAX(j, left, right)                                                                 \
  {                                                                                           \
    double here = u[row + (j)];                                                               \
    double lap = u[up + (j)] + u[down + (j)] + u[row + (left)] + u[row + (right)] - 4.0 * here; \
    next[row + (j)] = here + dt * (lap + 0.1 * (average - here));                             \
  }
  RELAX(0, n - 1, 1)
  for (int64_t j = 1; j < n - 1; j++) RELAX(j, j - 1, j + 1)
  RELAX(n - 1, n - 2, 0)
}

static void relax(long steps) {
  enum { n = 512 };
  const double dt = 0.2;
  double *u = grid(n * n), *next = grid(n * n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) u[i * n + j] = sin(0.03 * i) * cos(0.05 * j) + 0.001 * i;
  for (long step = 0; step < steps; step++) {
    double average = sum(u, n * n) / (n * n);
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++)
      relax_row(u, next, n, (i + n - 1) % n * n, i * n, (i + 1) % n * n, dt, average);
    double* held = u;
    u = next;
    next = held;
  }
  printf("%.17g\n", sum(u, n * n));
}

typedef struct {
  double x, y, z;
} vector;

static void flock(long steps) {
  enum { n = 100000 };
  const double dt = 0.01;
  vector *p = aligned(n * sizeof(vector)), *v = aligned(n * sizeof(vector));
  vector *np = aligned(n * sizeof(vector)), *nv = aligned(n * sizeof(vector));
  for (int64_t i = 0; i < n; i++) {
    p[i] = (vector){cos(0.0000628 * i), sin(0.0000628 * i), 0.1 * sin(0.0005 * i)};
    v[i] = (vector){0.0, 0.0, 0.0};
  }
  for (long step = 0; step < steps; step++) {
    vector centre = {0.0, 0.0, 0.0};
    for (int64_t i = 0; i < n; i++) {
      centre.x += p[i].x;
      centre.y += p[i].y;
      centre.z += p[i].z;
    }
    centre = (vector){centre.x / 100000.0, centre.y / 100000.0, centre.z / 100000.0};
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      vector after = p[i == n - 1 ? 0 : i + 1], before = p[i == 0 ? n - 1 : i - 1];
#define PULL(c) (after.c + before.c - 2.0 * p[i].c + 0.1 * (centre.c - p[i].c))
      np[i] = (vector){p[i].x + dt * v[i].x, p[i].y + dt * v[i].y, p[i].z + dt * v[i].z};
      nv[i] = (vector){v[i].x + dt * PULL(x), v[i].y + dt * PULL(y), v[i].z + dt * PULL(z)};
    }
    vector* held = p;
    p = np;
    np = held;
    held = v;
    v = nv;
    nv = held;
  }
  double total = 0;
  for (int64_t i = 0; i < n; i++) total += v[i].x * v[i].x + v[i].y * v[i].y + v[i].z * v[i].z;
  printf("%.17g\n", total);
}

static void rescaled(long steps) {
  enum { n = 200000 };
  const double mass = 100000.0;
  double *u = grid(n), *next = grid(n);
  for (int64_t i = 0; i < n; i++) u[i] = 0.5 + 0.5 * sin(0.0003 * i) * sin(0.0001 * i);
  for (long step = 0; step < steps; step++) {
    double by = mass / sum(u, n);
    next[0] = u[0];
    next[n - 1] = u[n - 1];
#pragma omp parallel for schedule(static)
    for (int64_t i = 1; i < n - 1; i++)
      next[i] = (u[i] + 0.25 * (u[i - 1] - 2.0 * u[i] + u[i + 1]) + 0.01 * u[i] * (1.0 - u[i])) * by;
    double* held = u;
    u = next;
    next = held;
  }
  printf("%.17g %.17g\n", sum(u, n), u[1000]);
}

/* One step of the held rod's heat with the source that each problem adds, from `u` to `next`. */
#define ROD_STEP(SITE)                                                                 \
  {                                                                                    \
    next[0] = u[0];                                                                    \
    next[n - 1] = u[n - 1];                                                            \
    _Pragma("omp parallel for schedule(static)") for (int64_t i = 1; i < n - 1; i++) { \
      double here = u[i], lap = u[i - 1] - 2.0 * here + u[i + 1];                      \
      next[i] = SITE;                                                                  \
    }                                                                                  \
    double* held = u;                                                                  \
    u = next;                                                                          \
    next = held;                                                                       \
  }

static double* rod_start(int64_t n) {
  double* u = grid(n);
  for (int64_t i = 0; i < n; i++) u[i] = 0.5 + 0.5 * sin(0.0003 * i) * sin(0.0001 * i);
  return u;
}

static void normalised(long steps) {
  enum { n = 200000 };
  double *u = rod_start(n), *next = grid(n);
  for (long step = 0; step < steps; step++) {
    double peak = -INFINITY;
#pragma omp parallel for schedule(static) reduction(max : peak)
    for (int64_t i = 0; i < n; i++) peak = u[i] > peak ? u[i] : peak;
    ROD_STEP((here + 0.25 * lap + 0.05 * here * (1.0 - here)) / peak)
  }
  printf("%.17g %.17g\n", sum(u, n), u[1000]);
}

static void counted(long steps) {
  enum { n = 200000 };
  double *u = rod_start(n), *next = grid(n);
  int64_t hot = 0;
  for (long step = 0; step < steps; step++) {
    hot = 0;
#pragma omp parallel for schedule(static) reduction(+ : hot)
    for (int64_t i = 0; i < n; i++) hot += u[i] > 0.75;
    double turn = 1.0 - 4.0 * hot / n;
    ROD_STEP(here + 0.25 * lap + 0.01 * (1.0 - here) * turn)
  }
  printf("%.17g %.17g %lld\n", sum(u, n), u[1000], (long long)hot);
}

static void energy(long steps) {
  enum { n = 200000 };
  double *u = rod_start(n), *next = grid(n);
  for (long step = 0; step < steps; step++) {
    double squares = 0;
    for (int64_t i = 0; i < n; i++) squares += u[i] * u[i];
    double by = sqrt(60000.0 / squares);
    ROD_STEP((here + 0.25 * lap + 0.01 * here * (1.0 - here)) * by)
  }
  printf("%.17g %.17g\n", sum(u, n), u[1000]);
}

static void moment(long steps) {
  enum { n = 200000 };
  double *u = rod_start(n), *next = grid(n);
  for (long step = 0; step < steps; step++) {
    double first = 0;
    for (int64_t i = 0; i < n; i++) first += i * u[i];
    double centre = first / sum(u, n);
    ROD_STEP(here + 0.25 * lap + 0.0000001 * (i - centre) * here)
  }
  printf("%.17g %.17g\n", sum(u, n), u[1000]);
}

/* One row of heat on the torus, from `u` to `next`, with the term that each problem adds; its
   first and last sites, which wrap, apart from the rest. */
#define PLATE_SITE(j, left, right, SITE)                                                        \
  {                                                                                             \
    double here = u[row + (j)];                                                                 \
    double lap = u[up + (j)] + u[down + (j)] + u[row + (left)] + u[row + (right)] - 4.0 * here; \
    next[row + (j)] = SITE;                                                                     \
  }
#define PLATE_ROW(SITE)                                                    \
  {                                                                        \
    int64_t up = (i + n - 1) % n * n, row = i * n, down = (i + 1) % n * n; \
    PLATE_SITE(0, n - 1, 1, SITE)                                          \
    for (int64_t j = 1; j < n - 1; j++) PLATE_SITE(j, j - 1, j + 1, SITE)  \
    PLATE_SITE(n - 1, n - 2, 0, SITE)                                      \
  }

static double* plate_start(int64_t n) {
  double* u = grid(n * n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) u[i * n + j] = sin(0.03 * i) * cos(0.05 * j) + 0.001 * i;
  return u;
}

static void clamped(long steps) {
  enum { n = 512 };
  double *u = plate_start(n), *next = grid(n * n);
  for (long step = 0; step < steps; step++) {
    double least = INFINITY;
#pragma omp parallel for schedule(static) reduction(min : least)
    for (int64_t s = 0; s < n * n; s++) least = u[s] < least ? u[s] : least;
    double floor_value = 0.9 * least;
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      PLATE_ROW(here + 0.2 * lap > floor_value ? here + 0.2 * lap : floor_value)
    }
    double* held = u;
    u = next;
    next = held;
  }
  printf("%.17g\n", sum(u, n * n));
}

static void spread(long steps) {
  enum { n = 512 };
  double *u = plate_start(n), *next = grid(n * n);
  for (long step = 0; step < steps; step++) {
    double magnitudes = 0;
    for (int64_t s = 0; s < n * n; s++) magnitudes += fabs(u[s]);
    double level = magnitudes / (n * n);
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      PLATE_ROW(here + 0.2 * lap + 0.1 * (level - fabs(here)))
    }
    double* held = u;
    u = next;
    next = held;
  }
  printf("%.17g\n", sum(u, n * n));
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  if (!strcmp(argv[1], "relax"))
    relax(steps);
  else if (!strcmp(argv[1], "flock"))
    flock(steps);
  else if (!strcmp(argv[1], "rescaled"))
    rescaled(steps);
  else if (!strcmp(argv[1], "normalised"))
    normalised(steps);
  else if (!strcmp(argv[1], "clamped"))
    clamped(steps);
  else if (!strcmp(argv[1], "counted"))
    counted(steps);
  else if (!strcmp(argv[1], "energy"))
    energy(steps);
  else if (!strcmp(argv[1], "spread"))
    spread(steps);
  else if (!strcmp(argv[1], "moment"))
    moment(steps);
  else
    return 2;
  return 0;
}
