/* Chains of derived fields between updates, written by hand: `chains NAME STEPS` takes so many
   steps and prints what the document's `main` does. A field that the next reads beside its own
   site is filled in a loop of its own; one read only at the site is worked out where it is read.
   The rim of a plate and the wrap of a ring are taken apart from the middle of each row, so that
   its loop reads plain offsets and vectorises; built with OpenMP, the outer loop of each pass is
   shared out. */

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "peer.h"

enum { n = 512, k = 200000 };

static void plate_blur(long steps) {
  double *u = grid(n * n), *rows = grid(n * n), *next = grid(n * n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++)
      u[i * n + j] = (i * i * 31 + j * j * 17 + i * j) % 7 < 3 ? 1.0 : 0.0;
  for (long step = 0; step < steps; step++) {
#pragma omp parallel
    {
#pragma omp for schedule(static)
      for (int64_t i = 0; i < n; i++) {
        const double *row = u + i * n;
        double *out = rows + i * n;
        out[0] = (row[0] + row[0] + row[1]) / 3.0;
        for (int64_t j = 1; j < n - 1; j++) out[j] = (row[j - 1] + row[j] + row[j + 1]) / 3.0;
        out[n - 1] = (row[n - 2] + row[n - 1] + row[n - 1]) / 3.0;
      }
#pragma omp for schedule(static)
      for (int64_t i = 0; i < n; i++) {
        const double *up = rows + (i == 0 ? 0 : i - 1) * n, *row = rows + i * n,
                     *down = rows + (i == n - 1 ? n - 1 : i + 1) * n, *here = u + i * n;
        double *out = next + i * n;
        for (int64_t j = 0; j < n; j++) {
          double plate = (up[j] + row[j] + down[j]) / 3.0;
          out[j] = 0.5 * (here[j] + plate);
        }
      }
    }
    swap(&u, &next);
  }
  printf("%.17g\n", sum(u, n * n));
}

static inline double worn(double h, double dx, double dy) {
  return h - 0.01 * sqrt(dx * dx + dy * dy);
}

/* One row of the plate: `from` and `to` are the rows that its differences down the columns take,
   one-sided at the first and last rows and central between. */
static inline void wear_row(double *out, const double *row, const double *from, const double *to,
                            int central) {
  out[0] = worn(row[0], row[1] - row[0], central ? 0.5 * (to[0] - from[0]) : to[0] - from[0]);
  for (int64_t j = 1; j < n - 1; j++) {
    double dy = central ? 0.5 * (to[j] - from[j]) : to[j] - from[j];
    out[j] = worn(row[j], 0.5 * (row[j + 1] - row[j - 1]), dy);
  }
  double dy = central ? 0.5 * (to[n - 1] - from[n - 1]) : to[n - 1] - from[n - 1];
  out[n - 1] = worn(row[n - 1], row[n - 1] - row[n - 2], dy);
}

static void gradient(long steps) {
  double *h = grid(n * n), *next = grid(n * n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) h[i * n + j] = 0.01 * (double)((i * i + 3 * j) % 101);
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      const double *row = h + i * n;
      if (i == 0) {
        wear_row(next, row, row, row + n, 0);
      } else if (i == n - 1) {
        wear_row(next + i * n, row, row - n, row, 0);
      } else {
        wear_row(next + i * n, row, row - n, row + n, 1);
      }
    }
    swap(&h, &next);
  }
  printf("%.17g\n", sum(h, n * n));
}

static inline double smoothed(double left, double here, double right) {
  return (left + 2.0 * here + right) / 4.0;
}

static inline double eased(double r, int64_t around, double smooth) {
  return r + 0.1 * (double)(around - 1) * (smooth - r);
}

static void ring_chain(long steps) {
  double *r = grid(k), *smooth = grid(k), *next = grid(k);
  unsigned char *hot = aligned(k);
  for (int64_t i = 0; i < k; i++) r[i] = 0.025 * (double)((i * i * 7 + 3) % 40);
  for (long step = 0; step < steps; step++) {
#pragma omp parallel
    {
#pragma omp for schedule(static)
      for (int64_t i = 1; i < k - 1; i++) smooth[i] = smoothed(r[i - 1], r[i], r[i + 1]);
#pragma omp single
      {
        smooth[0] = smoothed(r[k - 1], r[0], r[1]);
        smooth[k - 1] = smoothed(r[k - 2], r[k - 1], r[0]);
      }
#pragma omp for schedule(static)
      for (int64_t i = 0; i < k; i++) hot[i] = smooth[i] > 0.45;
#pragma omp for schedule(static)
      for (int64_t i = 1; i < k - 1; i++) next[i] = eased(r[i], hot[i - 1] + hot[i + 1], smooth[i]);
    }
    next[0] = eased(r[0], hot[k - 1] + hot[1], smooth[0]);
    next[k - 1] = eased(r[k - 1], hot[k - 2] + hot[0], smooth[k - 1]);
    swap(&r, &next);
  }
  printf("%.17g\n", sum(r, k));
}

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  if (!strcmp(argv[1], "plate_blur")) plate_blur(steps);
  else if (!strcmp(argv[1], "gradient")) gradient(steps);
  else if (!strcmp(argv[1], "ring_chain")) ring_chain(steps);
  else return 2;
  return 0;
}
