/* Windows that several reductions read, written by hand: `readers NAME STEPS` takes so many steps
   and prints a sum over the field. Each site's window is walked once, every reduction of it
   carried in its own accumulator, in the order of the window's sites. The wrap at the rim is
   worked out once a row, and for the edge columns apart, so that the loop over the middle of a
   row reads plain offsets; built with OpenMP, the rows of each step are shared out. */

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "peer.h"

static inline int64_t wrapped(int64_t i, int64_t size) {
  return i < 0 ? i + size : i >= size ? i - size : i;
}

/* The mean of the window of seven by seven about each site of a torus, and half its variance. */
static void moments(long steps) {
  enum { n = 512, radius = 3, side = 2 * radius + 1 };
  double *field = grid(n * n), *next_field = grid(n * n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++)
      field[i * n + j] = (i * i * 31 + j * j * 17 + i * j) % 7 < 3 ? 1.0 : 0.0;
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      const double* rows[side];
      for (int64_t a = 0; a < side; a++) rows[a] = field + wrapped(i + a - radius, n) * n;
      double* out = next_field + i * n;
      for (int64_t j = 0; j < n; j++) {
        if (j == radius) j = n - radius;
        double total = 0, squares = 0;
        for (int64_t a = 0; a < side; a++)
          for (int64_t b = 0; b < side; b++) {
            double value = rows[a][wrapped(j + b - radius, n)];
            total += value;
            squares += value * value;
          }
        double mean = total / (side * side);
        out[j] = mean + 0.5 * (squares / (side * side) - mean * mean);
      }
      for (int64_t j = radius; j < n - radius; j++) {
        double total = 0, squares = 0;
        for (int64_t a = 0; a < side; a++)
          for (int64_t b = 0; b < side; b++) {
            double value = rows[a][j + b - radius];
            total += value;
            squares += value * value;
          }
        double mean = total / (side * side);
        out[j] = mean + 0.5 * (squares / (side * side) - mean * mean);
      }
    }
    swap(&field, &next_field);
  }
  printf("%.17g\n", sum(field, n * n));
}

/* The sum of the sites above a half in the window of fifteen about each site of a ring, over
   their count or over one where none is, averaged with the site's own value. */
static inline double passing(const double* ring, int64_t i, int64_t n, int radius, int wraps) {
  double total = 0, count = 0;
  for (int64_t a = -radius; a <= radius; a++) {
    double value = ring[wraps ? wrapped(i + a, n) : i + a];
    double kept = value > 0.5 ? value : 0.0;
    total += kept;
    count += kept > 0.0 ? 1.0 : 0.0;
  }
  return 0.5 * (ring[i] + total / (count > 1.0 ? count : 1.0));
}

static void above_half(long steps) {
  enum { n = 200000, radius = 7 };
  double *field = grid(n), *next_field = grid(n);
  for (int64_t i = 0; i < n; i++) field[i] = (double)((i * i * 31 + i * 7) % 11) / 10.0;
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      int rim = i < radius || i >= n - radius;
      next_field[i] = passing(field, i, n, radius, rim);
    }
    swap(&field, &next_field);
  }
  printf("%.17g\n", sum(field, n));
}

/* The mean of the window of three by three by three about each site of a 3-D torus, without its
   greatest and its least value. */
static void trimmed(long steps) {
  enum { m = 64, radius = 1, side = 3 };
  double *field = grid(m * m * m), *next_field = grid(m * m * m);
  for (int64_t i = 0; i < m; i++)
    for (int64_t j = 0; j < m; j++)
      for (int64_t k = 0; k < m; k++)
        field[(i * m + j) * m + k] = (i * i * 31 + j * j * 17 + k * k * 13 + i * j * k) % 7 < 3
                                         ? (double)((i + j + k) % 5)
                                         : 0.0;
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < m; i++) {
      for (int64_t j = 0; j < m; j++) {
        const double* rows[side * side];
        for (int64_t a = 0; a < side; a++)
          for (int64_t b = 0; b < side; b++)
            rows[a * side + b] =
                field + (wrapped(i + a - radius, m) * m + wrapped(j + b - radius, m)) * m;
        double* out = next_field + (i * m + j) * m;
        for (int64_t k = 0; k < m; k++) {
          if (k == radius) k = m - radius;
          double total = 0, most = rows[0][wrapped(k - radius, m)], least = most;
          for (int64_t ab = 0; ab < side * side; ab++)
            for (int64_t c = 0; c < side; c++) {
              double value = rows[ab][wrapped(k + c - radius, m)];
              total += value;
              most = value > most ? value : most;
              least = value < least ? value : least;
            }
          out[k] = (total - most - least) / 25.0;
        }
        for (int64_t k = radius; k < m - radius; k++) {
          double total = 0, most = rows[0][k - radius], least = most;
          for (int64_t ab = 0; ab < side * side; ab++)
            for (int64_t c = 0; c < side; c++) {
              double value = rows[ab][k + c - radius];
              total += value;
              most = value > most ? value : most;
              least = value < least ? value : least;
            }
          out[k] = (total - most - least) / 25.0;
        }
      }
    }
    swap(&field, &next_field);
  }
  printf("%.17g\n", sum(field, m * m * m));
}

int main(int argc, char** argv) {
  static const struct {
    const char* name;
    void (*run)(long);
  } problems[] = {{"moments", moments}, {"above_half", above_half}, {"trimmed", trimmed}};
  if (argc != 3) return 2;
  for (size_t at = 0; at < sizeof problems / sizeof *problems; at++)
    if (!strcmp(argv[1], problems[at].name)) {
      problems[at].run(atol(argv[2]));
      return 0;
    }
  return 2;
}
