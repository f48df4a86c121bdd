/* Plates, images and automata written as a newcomer writes them, by hand: `plates NAME STEPS`
   takes so many steps and prints what the document's `main` does. The rim, the wrap and the clamp
   are worked out apart from the middle of each row, so that its loop reads plain offsets and
   vectorises; built with OpenMP, the outer loop of each step is shared out. */

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "peer.h"

/* The rows above and below row `i` of a torus of `size` rows. */
static inline int64_t before(int64_t i, int64_t size) { return i == 0 ? size - 1 : i - 1; }
static inline int64_t after(int64_t i, int64_t size) { return i == size - 1 ? 0 : i + 1; }

/* The rows above and below row `i` of a plate of `size` rows whose rim reads itself. */
static inline int64_t above_clamped(int64_t i) { return i == 0 ? 0 : i - 1; }
static inline int64_t below_clamped(int64_t i, int64_t size) { return i == size - 1 ? i : i + 1; }

static inline int64_t clamped(int64_t i, int64_t size) { return i < 0 ? 0 : i >= size ? size - 1 : i; }

static inline double least(double a, double b) { return a < b ? a : b; }
static inline double greatest(double a, double b) { return a > b ? a : b; }

static double *scattered(int64_t n) {
  double *u = grid(n * n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) u[i * n + j] = 0.001 * (double)((i * i * 31 + j * j * 17 + i * j) % 1000);
  return u;
}

/* Steps row `row` of both chemicals, whose rows above and below start at `up` and `down`. The four
   planes never overlap, which the compiler is told so that the row's loop vectorises. */
static inline void gray_row(const double *restrict a, const double *restrict b,
                            double *restrict next_a, double *restrict next_b, int64_t up,
                            int64_t down, int64_t row, int64_t n) {
  const double feed = 0.037, kill = 0.06;
#define SITE(j, left, right)                                                                      \
  do {                                                                                            \
    double x = a[row + j], y = b[row + j], xyy = x * y * y;                                       \
    double spread_a = a[up + j] + a[down + j] + a[row + left] + a[row + right] - 4.0 * x;         \
    double spread_b = b[up + j] + b[down + j] + b[row + left] + b[row + right] - 4.0 * y;         \
    next_a[row + j] = x + 0.2 * spread_a - xyy + feed * (1.0 - x);                                \
    next_b[row + j] = y + 0.1 * spread_b + xyy - (feed + kill) * y;                               \
  } while (0)
  SITE(0, 0, 1);
  for (int64_t j = 1; j < n - 1; j++) SITE(j, j - 1, j + 1);
  SITE(n - 1, n - 2, n - 1);
#undef SITE
}

static void gray_plate(long steps) {
  enum { n = 256 };
  double *a = grid(n * n), *b = grid(n * n), *next_a = grid(n * n), *next_b = grid(n * n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) {
      a[i * n + j] = 1.0;
      b[i * n + j] = llabs(i - 100) < 12 && llabs(j - 140) < 12 ? 0.25 : 0.0;
    }
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) gray_row(a, b, next_a, next_b, above_clamped(i) * n, below_clamped(i, n) * n, i * n, n);
    swap(&a, &next_a);
    swap(&b, &next_b);
  }
  printf("%.17g\n", sum(a, n * n) + sum(b, n * n));
}

static inline double face(double k, double l) { return 2.0 * k * l / (k + l); }

static void harmonic(long steps) {
  enum { rows = 600, columns = 900 };
  double *kappa = grid(rows * columns), *u = grid(rows * columns), *next = grid(rows * columns);
  for (int64_t i = 0; i < rows; i++)
    for (int64_t j = 0; j < columns; j++) {
      kappa[i * columns + j] = 1.0 + 0.5 * sin(0.03 * (double)i) * cos(0.02 * (double)j);
      u[i * columns + j] = (i * 7 + j * 13) % 29 < 5 ? 1.0 : 0.0;
    }
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < rows; i++) {
      const int64_t up = above_clamped(i) * columns, down = below_clamped(i, rows) * columns,
                    row = i * columns;
#define SITE(j, left, right)                                                                      \
  do {                                                                                            \
    double here = kappa[row + j], at = u[row + j];                                                \
    next[row + j] = at + 0.05 * (face(here, kappa[up + j]) * (u[up + j] - at) +                    \
                                 face(here, kappa[down + j]) * (u[down + j] - at) +                \
                                 face(here, kappa[row + left]) * (u[row + left] - at) +            \
                                 face(here, kappa[row + right]) * (u[row + right] - at));          \
  } while (0)
      SITE(0, 0, 1);
      for (int64_t j = 1; j < columns - 1; j++) SITE(j, j - 1, j + 1);
      SITE(columns - 1, columns - 2, columns - 1);
#undef SITE
    }
    swap(&u, &next);
  }
  printf("%.17g\n", sum(u, rows * columns));
}

static void window5(long steps) {
  enum { n = 512 };
  double weight[5][5], weights = 0.0;
  for (int a = 0; a < 5; a++)
    for (int b = 0; b < 5; b++) {
      weight[a][b] = 1.0 / (1.0 + (double)((a - 2) * (a - 2) + (b - 2) * (b - 2)));
      weights += weight[a][b];
    }
  double *u = grid(n * n), *next = grid(n * n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++)
      u[i * n + j] = (i * i * 31 + j * j * 17 + i * j) % 7 < 3 ? 1.0 : 0.0;
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      const double *row[5];
      for (int a = 0; a < 5; a++) row[a] = u + clamped(i + a - 2, n) * n;
      double *out = next + i * n;
#define SITE(j, column)                                                                           \
  do {                                                                                            \
    double blurred = 0.0;                                                                         \
    for (int a = 0; a < 5; a++)                                                                   \
      for (int b = 0; b < 5; b++) blurred += weight[a][b] * row[a][column(j + b - 2)];            \
    out[j] = blurred / weights;                                                                   \
  } while (0)
#define EDGE(j) clamped(j, n)
#define MIDDLE(j) (j)
      for (int64_t j = 0; j < 2; j++) SITE(j, EDGE);
      for (int64_t j = 2; j < n - 2; j++) SITE(j, MIDDLE);
      for (int64_t j = n - 2; j < n; j++) SITE(j, EDGE);
#undef SITE
#undef EDGE
#undef MIDDLE
    }
    swap(&u, &next);
  }
  printf("%.17g\n", sum(u, n * n));
}

static void sandpile(long steps) {
  enum { n = 384, middle = n / 2 };
  int64_t *h = ints(n * n), *next = ints(n * n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) h[i * n + j] = (i * 7 + j * 11) % 9;
  for (long step = 0; step < steps; step++) {
    memset(next, 0, n * sizeof(int64_t));
    memset(next + (n - 1) * n, 0, n * sizeof(int64_t));
#pragma omp parallel for schedule(static)
    for (int64_t i = 1; i < n - 1; i++) {
      const int64_t *row = h + i * n;
      int64_t *out = next + i * n;
      out[0] = out[n - 1] = 0;
      for (int64_t j = 1; j < n - 1; j++)
        out[j] = row[j] % 4 + row[j - n] / 4 + row[j + n] / 4 + row[j - 1] / 4 + row[j + 1] / 4;
    }
    next[middle * n + middle] += 1;
    swap_ints(&h, &next);
  }
  printf("%ld\n", (long)total_of(h, n * n));
}

static inline double middle_of(double a, double b, double c) {
  return greatest(least(a, b), least(greatest(a, b), c));
}

/* The rim of a plate of `rows` × `columns`, copied from `u` into `next`. */
static void copy_rim(const double *u, double *next, int64_t rows, int64_t columns) {
  memcpy(next, u, columns * sizeof(double));
  memcpy(next + (rows - 1) * columns, u + (rows - 1) * columns, columns * sizeof(double));
  for (int64_t i = 1; i < rows - 1; i++) {
    next[i * columns] = u[i * columns];
    next[i * columns + columns - 1] = u[i * columns + columns - 1];
  }
}

static void median(long steps) {
  enum { n = 512 };
  double *u = scattered(n), *next = grid(n * n);
  for (long step = 0; step < steps; step++) {
    copy_rim(u, next, n, n);
#pragma omp parallel for schedule(static)
    for (int64_t i = 1; i < n - 1; i++) {
      const double *row = u + i * n;
      double *out = next + i * n;
      for (int64_t j = 1; j < n - 1; j++)
        out[j] = 0.5 * row[j] + 0.25 * (middle_of(row[j - n], row[j], row[j + n]) +
                                        middle_of(row[j - 1], row[j], row[j + 1]));
    }
    swap(&u, &next);
  }
  printf("%.17g\n", sum(u, n * n));
}

static void extremes(long steps) {
  enum { n = 512 };
  double *u = scattered(n), *next = grid(n * n);
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      const double *up = u + before(i, n) * n, *row = u + i * n, *down = u + after(i, n) * n;
      double *out = next + i * n;
#define SITE(j, left, right)                                                                      \
  do {                                                                                            \
    double low = up[left], high = up[left];                                                       \
    const double window[8] = {up[j], up[right], row[left], row[j], row[right], down[left],        \
                              down[j], down[right]};                                              \
    for (int k = 0; k < 8; k++) low = least(low, window[k]), high = greatest(high, window[k]);    \
    out[j] = 0.5 * (low + high);                                                                  \
  } while (0)
      SITE(0, n - 1, 1);
      for (int64_t j = 1; j < n - 1; j++) SITE(j, j - 1, j + 1);
      SITE(n - 1, n - 2, 0);
#undef SITE
    }
    swap(&u, &next);
  }
  printf("%.17g\n", sum(u, n * n));
}

/* Steps row `row` of a field of Complex held as its two parts, each a plane of its own. */
static inline void phase_row(const double *restrict re, const double *restrict im,
                             double *restrict next_re, double *restrict next_im, int64_t up,
                             int64_t down, int64_t row, int64_t n) {
  const double c_re = 0.1, c_im = 0.05;
#define SITE(j, left, right)                                                                      \
  do {                                                                                            \
    double x = re[row + j], y = im[row + j];                                                      \
    double spread_re = re[up + j] + re[down + j] + re[row + left] + re[row + right] - 4.0 * x;    \
    double spread_im = im[up + j] + im[down + j] + im[row + left] + im[row + right] - 4.0 * y;    \
    next_re[row + j] = x + (c_re * spread_re - c_im * spread_im);                                 \
    next_im[row + j] = y + (c_re * spread_im + c_im * spread_re);                                 \
  } while (0)
  SITE(0, n - 1, 1);
  for (int64_t j = 1; j < n - 1; j++) SITE(j, j - 1, j + 1);
  SITE(n - 1, n - 2, 0);
#undef SITE
}

static void phase_field(long steps) {
  enum { n = 256 };
  double *re = grid(n * n), *im = grid(n * n), *next_re = grid(n * n), *next_im = grid(n * n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) {
      re[i * n + j] = exp(-0.01 * (double)((i - 128) * (i - 128) + (j - 100) * (j - 100)));
      im[i * n + j] = 0.001 * (double)j;
    }
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) phase_row(re, im, next_re, next_im, before(i, n) * n, after(i, n) * n, i * n, n);
    swap(&re, &next_re);
    swap(&im, &next_im);
  }
  printf("%.17g\n", sum(re, n * n) + sum(im, n * n));
}

static void heat(int64_t rows, int64_t columns, long steps) {
  double *u = grid(rows * columns), *next = grid(rows * columns);
  for (int64_t i = 0; i < rows; i++)
    for (int64_t j = 0; j < columns; j++) u[i * columns + j] = sin(0.05 * (double)i) * cos(0.03 * (double)j);
  for (long step = 0; step < steps; step++) {
    copy_rim(u, next, rows, columns);
#pragma omp parallel for schedule(static)
    for (int64_t i = 1; i < rows - 1; i++) {
      const double *row = u + i * columns;
      double *out = next + i * columns;
      for (int64_t j = 1; j < columns - 1; j++)
        out[j] = row[j] + 0.2 * (row[j - columns] + row[j + columns] + row[j - 1] + row[j + 1] - 4.0 * row[j]);
    }
    swap(&u, &next);
  }
  printf("%.17g\n", sum(u, rows * columns));
}

static void levels(long steps) {
  enum { n = 512, counted = 8 };
  double *u = scattered(n), *next = grid(n * n);
  int64_t above[counted] = {0};
  for (long step = 0; step < steps; step++) {
    int64_t found[counted] = {0};
#pragma omp parallel for schedule(static) reduction(+ : found[:counted])
    for (int64_t i = 0; i < n; i++) {
      const double *up = u + before(i, n) * n, *row = u + i * n, *down = u + after(i, n) * n;
      double *out = next + i * n;
      out[0] = row[0] + 0.2 * (up[0] + down[0] + row[n - 1] + row[1] - 4.0 * row[0]);
      for (int64_t j = 1; j < n - 1; j++)
        out[j] = row[j] + 0.2 * (up[j] + down[j] + row[j - 1] + row[j + 1] - 4.0 * row[j]);
      out[n - 1] = row[n - 1] + 0.2 * (up[n - 1] + down[n - 1] + row[n - 2] + row[0] - 4.0 * row[n - 1]);
      for (int b = 0; b < counted; b++) {
        const double level = 0.125 * b;
        int64_t count = 0;
        for (int64_t j = 0; j < n; j++) count += row[j] >= level;
        found[b] += count;
      }
    }
    memcpy(above, found, sizeof above);
    swap(&u, &next);
  }
  printf("%.17g\n", sum(u, n * n) + (double)total_of(above, counted));
}

static void brain(long steps) {
  enum { n = 512 };
  static const int64_t rule[30] = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 2,
                                   2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  int64_t *c = ints(n * n), *next = ints(n * n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) c[i * n + j] = (i * i * 31 + j * j * 17 + i * j) % 7 == 0;
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      const int64_t *up = c + before(i, n) * n, *row = c + i * n, *down = c + after(i, n) * n;
      int64_t *out = next + i * n;
#define SITE(j, left, right)                                                                      \
  out[j] = rule[10 * row[j] + (up[left] == 1) + (up[j] == 1) + (up[right] == 1) +                 \
                (row[left] == 1) + (row[j] == 1) + (row[right] == 1) + (down[left] == 1) +        \
                (down[j] == 1) + (down[right] == 1)]
      SITE(0, n - 1, 1);
      for (int64_t j = 1; j < n - 1; j++) SITE(j, j - 1, j + 1);
      SITE(n - 1, n - 2, 0);
#undef SITE
    }
    swap_ints(&c, &next);
  }
  printf("%ld\n", (long)total_of(c, n * n));
}

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  if (!strcmp(argv[1], "gray_plate")) gray_plate(steps);
  else if (!strcmp(argv[1], "harmonic")) harmonic(steps);
  else if (!strcmp(argv[1], "window5")) window5(steps);
  else if (!strcmp(argv[1], "sandpile")) sandpile(steps);
  else if (!strcmp(argv[1], "median")) median(steps);
  else if (!strcmp(argv[1], "extremes")) extremes(steps);
  else if (!strcmp(argv[1], "phase_field")) phase_field(steps);
  else if (!strcmp(argv[1], "tall")) heat(64, 4096, steps);
  else if (!strcmp(argv[1], "wide")) heat(4096, 64, steps);
  else if (!strcmp(argv[1], "levels")) levels(steps);
  else if (!strcmp(argv[1], "brain")) brain(steps);
  else return 2;
  return 0;
}
