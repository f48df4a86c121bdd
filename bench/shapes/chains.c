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

static void gradient(long steps) {
  double *h = grid(n * n), *next = grid(n * n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) h[i * n + j] = 0.01 * (double)((i * i + 3 * j) % 101);
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      const double *row = h + i * n;
      const double *up = h + (i == 0 ? 0 : i - 1) * n, *down = h + (i == n - 1 ? i : i + 1) * n;
      double *out = next + i * n;
      /* One-sided at the first and last rows, central between. */
      const double *dy_from = i == 0 ? row : up, *dy_to = i == n - 1 ? row : down;
      double dy_weight = i == 0 || i == n - 1 ? 1.0 : 0.5;
      for (int64_t j = 0; j < n; j++) {
        double dy = dy_weight == 1.0 ? dy_to[j] - dy_from[j] : 0.5 * (dy_to[j] - dy_from[j]);
        double dx = j == 0       ? row[1] - row[0]
                    : j == n - 1 ? row[j] - row[j - 1]
                                 : 0.5 * (row[j + 1] - row[j - 1]);
        out[j] = worn(row[j], dx, dy);
      }
    }
    swap(&h, &next);
  }
  printf("%.17g\n", sum(h, n * n));
}

static void ring_chain(long steps) {
  double *r = grid(k), *smooth = grid(k), *next = grid(k);
  unsigned char *hot = aligned(k);
  for (int64_t i = 0; i < k; i++) r[i] = 0.025 * (double)((i * i * 7 + 3) % 40);
  for (long step = 0; step < steps; step++) {
#pragma omp parallel
    {
#pragma omp for schedule(static)
      for (int64_t i = 0; i < k; i++) {
        double left = r[i == 0 ? k - 1 : i - 1], right = r[i == k - 1 ? 0 : i + 1];
        double s = (left + 2.0 * r[i] + right) / 4.0;
        smooth[i] = s;
        hot[i] = s > 0.45;
      }
#pragma omp for schedule(static)
      for (int64_t i = 0; i < k; i++) {
        int64_t around = hot[i == 0 ? k - 1 : i - 1] + hot[i == k - 1 ? 0 : i + 1];
        next[i] = r[i] + 0.1 * (double)(around - 1) * (smooth[i] - r[i]);
      }
    }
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
