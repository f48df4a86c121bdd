/* The stencils of shapes_bench, written by hand: `stencils NAME STEPS` takes so many steps and
   prints a sum over the state. The rim is copied apart, so that the inner loops hold only the
   stencil and vectorise; built with OpenMP, the outer loop of each step is shared out. */

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "peer.h"

/* Prints the sum of a rod, its greatest and its least. */
static void print_sum_most_least(const double *u, int64_t n) {
  double total = 0, most = u[0], least = u[0];
  for (int64_t i = 0; i < n; i++) {
    total += u[i];
    most = fmax(most, u[i]);
    least = fmin(least, u[i]);
  }
  printf("%.17g %.17g %.17g\n", total, most, least);
}

/* Heat along a rod of `n` sites whose ends are held. */
static void heat_rod(int64_t n, long steps) {
  const double alpha = 0.25;
  double *u = grid(n), *next = grid(n);
  for (int64_t i = 0; i < n; i++) u[i] = i == n / 2 ? 1.0 : 0.0;
  for (long step = 0; step < steps; step++) {
    next[0] = u[0] + alpha * 0.0;
    next[n - 1] = u[n - 1] + alpha * 0.0;
#pragma omp parallel for schedule(static)
    for (int64_t i = 1; i < n - 1; i++) next[i] = u[i] + alpha * (u[i - 1] + u[i + 1] - 2.0 * u[i]);
    swap(&u, &next);
  }
  print_sum_most_least(u, n);
}

static void rod(long steps) { heat_rod(200000, steps); }

static void strip(long steps) { heat_rod(100000, steps); }

/* Heat on a square plate of `n` × `n` sites whose rim is held, whose first step sows it where
   `sown_by_first_step`. */
static void heat_plate(int64_t n, long steps, int sown_by_first_step) {
  double *u = grid(n * n), *next = grid(n * n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) u[i * n + j] = sin(0.05 * i) * cos(0.03 * j);
  for (long step = sown_by_first_step; step < steps; step++) {
    memcpy(next, u, n * sizeof(double));
    memcpy(next + (n - 1) * n, u + (n - 1) * n, n * sizeof(double));
#pragma omp parallel for schedule(static)
    for (int64_t i = 1; i < n - 1; i++) {
      const double *up = u + (i - 1) * n, *row = u + i * n, *down = u + (i + 1) * n;
      double *out = next + i * n;
      out[0] = row[0];
      out[n - 1] = row[n - 1];
      for (int64_t j = 1; j < n - 1; j++)
        out[j] = row[j] + 0.2 * (up[j] + down[j] + row[j - 1] + row[j + 1] - 4.0 * row[j]);
    }
    swap(&u, &next);
  }
  double total = 0;
  for (int64_t s = 0; s < n * n; s++) total += u[s];
  printf("%.17g\n", total);
}

/* The first update sows the plate, and counts as a step. */
static void plate(long steps) { heat_plate(1024, steps, 1); }

static void tile(long steps) { heat_plate(256, steps, 0); }

/* The starting temperatures of a cube, its last axis running fastest. */
static void sow_cube(double *u, int64_t rows, int64_t columns, int64_t layers) {
  for (int64_t i = 0; i < rows; i++)
    for (int64_t j = 0; j < columns; j++)
      for (int64_t k = 0; k < layers; k++)
        u[(i * columns + j) * layers + k] = sin(0.1 * i) * cos(0.07 * j) * sin(0.05 * k + 0.3);
}

/* Heat in a cube of `n` × `n` × `n` sites whose faces are held. */
static void heat_cube(int64_t n, long steps) {
  const int64_t plane = n * n;
  double *u = grid(n * plane), *next = grid(n * plane);
  sow_cube(u, n, n, n);
  for (long step = 0; step < steps; step++) {
    memcpy(next, u, plane * sizeof(double));
    memcpy(next + (n - 1) * plane, u + (n - 1) * plane, plane * sizeof(double));
#pragma omp parallel for schedule(static)
    for (int64_t i = 1; i < n - 1; i++) {
      memcpy(next + i * plane, u + i * plane, n * sizeof(double));
      memcpy(next + i * plane + (n - 1) * n, u + i * plane + (n - 1) * n, n * sizeof(double));
      for (int64_t j = 1; j < n - 1; j++) {
        const double *row = u + i * plane + j * n;
        double *out = next + i * plane + j * n;
        out[0] = row[0];
        out[n - 1] = row[n - 1];
        for (int64_t k = 1; k < n - 1; k++)
          out[k] = row[k] + 0.1 * (row[k - plane] + row[k + plane] + row[k - n] + row[k + n] +
                                   row[k - 1] + row[k + 1] - 6.0 * row[k]);
      }
    }
    swap(&u, &next);
  }
  double total = 0;
  for (int64_t s = 0; s < n * plane; s++) total += u[s];
  printf("%.17g\n", total);
}

static void block(long steps) { heat_cube(96, steps); }

static void small_block(long steps) { heat_cube(40, steps); }

static void rod_clamp(long steps) {
  enum { n = 200001 };
  const double alpha = 0.25;
  double *u = grid(n), *next = grid(n);
  for (int64_t i = 0; i < n; i++) u[i] = llabs(i - n / 3) < 500 ? 1.0 : 0.0;
  for (long step = 0; step < steps; step++) {
    next[0] = u[0] + alpha * (u[0] + u[1] - 2.0 * u[0]);
    next[n - 1] = u[n - 1] + alpha * (u[n - 2] + u[n - 1] - 2.0 * u[n - 1]);
#pragma omp parallel for schedule(static)
    for (int64_t i = 1; i < n - 1; i++) next[i] = u[i] + alpha * (u[i - 1] + u[i + 1] - 2.0 * u[i]);
    swap(&u, &next);
  }
  print_sum_most_least(u, n);
}

static void plate_nine(long steps) {
  enum { rows = 1024, columns = 768 };
  double *u = grid(rows * columns), *next = grid(rows * columns);
  for (int64_t i = 0; i < rows; i++)
    for (int64_t j = 0; j < columns; j++) u[i * columns + j] = sin(0.05 * i) * cos(0.03 * j);
  for (long step = 0; step < steps; step++) {
    for (int64_t j = 0; j < columns; j++) {
      next[j] = u[j] + 0.03 * 0.0;
      next[(rows - 1) * columns + j] = u[(rows - 1) * columns + j] + 0.03 * 0.0;
    }
#pragma omp parallel for schedule(static)
    for (int64_t i = 1; i < rows - 1; i++) {
      const double *up = u + (i - 1) * columns, *row = u + i * columns,
                   *down = u + (i + 1) * columns;
      double *out = next + i * columns;
      out[0] = row[0] + 0.03 * 0.0;
      out[columns - 1] = row[columns - 1] + 0.03 * 0.0;
      for (int64_t j = 1; j < columns - 1; j++)
        out[j] =
            row[j] + 0.03 * (4.0 * (up[j] + down[j] + row[j - 1] + row[j + 1]) +
                             (up[j - 1] + up[j + 1] + down[j - 1] + down[j + 1]) - 20.0 * row[j]);
    }
    swap(&u, &next);
  }
  printf("%.17g\n", sum(u, rows * columns));
}

static void cube_mod(long steps) {
  enum { n = 96 };
  const int64_t plane = n * n;
  double *u = grid(n * plane), *next = grid(n * plane);
  sow_cube(u, n, n, n);
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      const int64_t below = (i == 0 ? n - 1 : i - 1) * plane,
                    above = (i == n - 1 ? 0 : i + 1) * plane;
      for (int64_t j = 0; j < n; j++) {
        const int64_t left = (j == 0 ? n - 1 : j - 1) * n, right = (j == n - 1 ? 0 : j + 1) * n;
        const double *row = u + i * plane + j * n, *down = u + below + j * n,
                     *up = u + above + j * n;
        const double *back = u + i * plane + left, *front = u + i * plane + right;
        double *out = next + i * plane + j * n;
#define SITE(k, km, kp) \
  out[k] = row[k] + 0.1 * (down[k] + up[k] + back[k] + front[k] + row[km] + row[kp] - 6.0 * row[k])
        SITE(0, n - 1, 1);
        for (int64_t k = 1; k < n - 1; k++) SITE(k, k - 1, k + 1);
        SITE(n - 1, n - 2, 0);
#undef SITE
      }
    }
    swap(&u, &next);
  }
  printf("%.17g\n", sum(u, n * plane));
}

static void block_clamp(long steps) {
  enum { rows = 80, columns = 96, layers = 112 };
  const int64_t plane = columns * layers;
  double *u = grid(rows * plane), *next = grid(rows * plane);
  sow_cube(u, rows, columns, layers);
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < rows; i++) {
      const int64_t below = (i == 0 ? 0 : i - 1) * plane,
                    above = (i == rows - 1 ? i : i + 1) * plane;
      for (int64_t j = 0; j < columns; j++) {
        const int64_t left = (j == 0 ? 0 : j - 1) * layers,
                      right = (j == columns - 1 ? j : j + 1) * layers;
        const double *row = u + i * plane + j * layers, *down = u + below + j * layers,
                     *up = u + above + j * layers;
        const double *back = u + i * plane + left, *front = u + i * plane + right;
        double *out = next + i * plane + j * layers;
#define SITE(k, km, kp) \
  out[k] = row[k] + 0.1 * (down[k] + up[k] + back[k] + front[k] + row[km] + row[kp] - 6.0 * row[k])
        SITE(0, 0, 1);
        for (int64_t k = 1; k < layers - 1; k++) SITE(k, k - 1, k + 1);
        SITE(layers - 1, layers - 2, layers - 1);
#undef SITE
      }
    }
    swap(&u, &next);
  }
  printf("%.17g\n", sum(u, rows * plane));
}

static void wave(long steps) {
  enum { n = 1024 };
  const double c = 0.2;
  double *u = grid(n * n), *before = grid(n * n), *next = grid(n * n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++)
      u[i * n + j] = before[i * n + j] =
          exp(-0.001 * (double)((i - 400) * (i - 400) + (j - 600) * (j - 600)));
  for (long step = 0; step < steps; step++) {
    memset(next, 0, n * sizeof(double));
    memset(next + (n - 1) * n, 0, n * sizeof(double));
#pragma omp parallel for schedule(static)
    for (int64_t i = 1; i < n - 1; i++) {
      const double *up = u + (i - 1) * n, *row = u + i * n, *down = u + (i + 1) * n,
                   *old = before + i * n;
      double *out = next + i * n;
      out[0] = out[n - 1] = 0.0;
      for (int64_t j = 1; j < n - 1; j++)
        out[j] =
            2.0 * row[j] - old[j] + c * (up[j] + down[j] + row[j - 1] + row[j + 1] - 4.0 * row[j]);
    }
    double *held = before;
    before = u;
    u = next;
    next = held;
  }
  printf("%.17g\n", sum(u, n * n) + sum(before, n * n));
}

static void upwind(long steps) {
  enum { n = 200000 };
  const double dt = 0.4;
  double *u = grid(n), *next = grid(n), *velocity = grid(n);
  for (int64_t i = 0; i < n; i++) {
    velocity[i] = sin(0.0000314159 * i);
    u[i] = llabs(i - n / 4) < 2000 ? 1.0 : 0.0;
  }
  for (long step = 0; step < steps; step++) {
#define SITE(i, im, ip)                                                  \
  next[i] = velocity[i] > 0.0 ? u[i] - dt * velocity[i] * (u[i] - u[im]) \
                              : u[i] - dt * velocity[i] * (u[ip] - u[i])
    SITE(0, n - 1, 1);
    SITE(n - 1, n - 2, 0);
#pragma omp parallel for schedule(static)
    for (int64_t i = 1; i < n - 1; i++) SITE(i, i - 1, i + 1);
#undef SITE
    swap(&u, &next);
  }
  double most = u[0];
  for (int64_t i = 0; i < n; i++) most = fmax(most, u[i]);
  printf("%.17g %.17g\n", sum(u, n), most);
}

static void patchy(long steps) {
  enum { rows = 1000, columns = 700 };
  double *u = grid(rows * columns), *next = grid(rows * columns), *kappa = grid(rows * columns);
  for (int64_t i = 0; i < rows; i++)
    for (int64_t j = 0; j < columns; j++) {
      kappa[i * columns + j] = 0.05 + 0.04 * sin(0.02 * i) * cos(0.015 * j);
      u[i * columns + j] = (i * 7 + j * 13) % 29 < 5 ? 1.0 : 0.0;
    }
  for (long step = 0; step < steps; step++) {
    memcpy(next, u, columns * sizeof(double));
    memcpy(next + (rows - 1) * columns, u + (rows - 1) * columns, columns * sizeof(double));
#pragma omp parallel for schedule(static)
    for (int64_t i = 1; i < rows - 1; i++) {
      const double *up = u + (i - 1) * columns, *row = u + i * columns,
                   *down = u + (i + 1) * columns;
      const double *kup = kappa + (i - 1) * columns, *k = kappa + i * columns,
                   *kdown = kappa + (i + 1) * columns;
      double *out = next + i * columns;
      out[0] = row[0];
      out[columns - 1] = row[columns - 1];
      for (int64_t j = 1; j < columns - 1; j++)
        out[j] =
            row[j] + (k[j] + kup[j]) * (up[j] - row[j]) + (k[j] + kdown[j]) * (down[j] - row[j]) +
            (k[j] + k[j - 1]) * (row[j - 1] - row[j]) + (k[j] + k[j + 1]) * (row[j + 1] - row[j]);
    }
    swap(&u, &next);
  }
  printf("%.17g\n", sum(u, rows * columns));
}

static void string(long steps) {
  enum { n = 100000 };
  double *p = grid(2 * n), *next = grid(2 * n);
  for (int64_t i = 0; i < n; i++) {
    p[2 * i] = 0.00001 * i;
    p[2 * i + 1] = 0.1 * sin(0.0003 * i);
  }
  for (long step = 0; step < steps; step++) {
    next[0] = p[0], next[1] = p[1];
    next[2 * n - 2] = p[2 * n - 2], next[2 * n - 1] = p[2 * n - 1];
#pragma omp parallel for schedule(static)
    for (int64_t s = 2; s < 2 * n - 2; s++)
      next[s] = p[s] + 0.25 * (p[s - 2] + p[s + 2] - 2.0 * p[s]);
    swap(&p, &next);
  }
  double x = 0, y = 0;
  for (int64_t i = 0; i < n; i++) x += p[2 * i], y += p[2 * i + 1];
  printf("%.17g %.17g\n", x, y);
}

static void sized(long steps) {
  const int64_t n = 1024;
  double *u = grid(n * n), *next = grid(n * n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) u[i * n + j] = sin(0.05 * i) * cos(0.03 * j);
  /* The first update sows the plate, and counts as a step. */
  for (long step = 1; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      const double *row = u + i * n, *up = u + (i == 0 ? 0 : i - 1) * n,
                   *down = u + (i == n - 1 ? n - 1 : i + 1) * n;
      double *out = next + i * n;
      out[0] = row[0] + 0.2 * (up[0] + down[0] + row[0] + row[1] - 4.0 * row[0]);
      for (int64_t j = 1; j < n - 1; j++)
        out[j] = row[j] + 0.2 * (up[j] + down[j] + row[j - 1] + row[j + 1] - 4.0 * row[j]);
      out[n - 1] =
          row[n - 1] + 0.2 * (up[n - 1] + down[n - 1] + row[n - 2] + row[n - 1] - 4.0 * row[n - 1]);
    }
    swap(&u, &next);
  }
  printf("%.17g\n", sum(u, n * n));
}

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  if (!strcmp(argv[1], "rod")) rod(steps);
  else if (!strcmp(argv[1], "plate")) plate(steps);
  else if (!strcmp(argv[1], "tile")) tile(steps);
  else if (!strcmp(argv[1], "strip")) strip(steps);
  else if (!strcmp(argv[1], "small_block")) small_block(steps);
  else if (!strcmp(argv[1], "block")) block(steps);
  else if (!strcmp(argv[1], "rod_clamp")) rod_clamp(steps);
  else if (!strcmp(argv[1], "plate_nine")) plate_nine(steps);
  else if (!strcmp(argv[1], "cube_mod")) cube_mod(steps);
  else if (!strcmp(argv[1], "block_clamp")) block_clamp(steps);
  else if (!strcmp(argv[1], "wave")) wave(steps);
  else if (!strcmp(argv[1], "upwind")) upwind(steps);
  else if (!strcmp(argv[1], "patchy")) patchy(steps);
  else if (!strcmp(argv[1], "string")) string(steps);
  else if (!strcmp(argv[1], "sized")) sized(steps);
  else return 2;
  return 0;
}
