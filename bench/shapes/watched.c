/* The steps of shapes_bench whose updates watch folds of a field beside its own step, written by
   hand: `watched NAME STEPS` takes so many steps and prints what the document's `main` prints.
   Each fold reads the field as the step found it. The largest and least values are reduced over
   OpenMP's threads in the loop that steps the field, since their answers do not hang on the
   order; a sum is folded in order on one thread, as a sum that keeps its bits must. */

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "peer.h"

/* A long rod cooled at both ends, its total, hottest and coldest watched. */
static void rod(long steps) {
  enum { n = 200000 };
  const double alpha = 0.3;
  double *u = calloc(n, sizeof(double)), *next = calloc(n, sizeof(double));
  double total = 0.0, hottest = 0.0, coldest = 0.0;
  for (int64_t i = 0; i < n; i++) u[i] = i > 90000 && i < 110000 ? 1.0 : 0.0;
  for (long step = 0; step < steps; step++) {
    double most = u[0] > u[n - 1] ? u[0] : u[n - 1], least = u[0] < u[n - 1] ? u[0] : u[n - 1];
#pragma omp parallel for schedule(static) reduction(max : most) reduction(min : least)
    for (int64_t i = 1; i < n - 1; i++) {
      next[i] = u[i] + alpha * (u[i - 1] + u[i + 1] - 2.0 * u[i]);
      most = u[i] > most ? u[i] : most;
      least = u[i] < least ? u[i] : least;
    }
    next[0] = u[0] + alpha * (u[1] - 2.0 * u[0]);
    next[n - 1] = u[n - 1] + alpha * (u[n - 2] - 2.0 * u[n - 1]);
    total = sum(u, n), hottest = most, coldest = least;
    swap(&u, &next);
  }
  printf("[%.17g, %.17g, %.17g]\n", total, hottest, coldest);
}

/* A plate held cold at its rim, its mean, hottest and coldest watched. */
static void plate(long steps) {
  enum { n = 300 };
  double *u = calloc(n * n, sizeof(double)), *next = calloc(n * n, sizeof(double));
  double average = 0.0, peak = 0.0, coldest = 0.0;
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++)
      u[i * n + j] = labs(i - 100) < 20 && labs(j - 180) < 30 ? 1.0 : 0.0;
  for (long step = 0; step < steps; step++) {
    double most = u[0], least = u[0];
#pragma omp parallel for schedule(static) reduction(max : most) reduction(min : least)
    for (int64_t i = 0; i < n; i++) {
      const double* row = u + i * n;
      for (int64_t j = 0; j < n; j++) {
        most = row[j] > most ? row[j] : most;
        least = row[j] < least ? row[j] : least;
      }
      double* out = next + i * n;
      if (i == 0 || i == n - 1) {
        for (int64_t j = 0; j < n; j++) out[j] = 0.0;
        continue;
      }
      const double *up = row - n, *down = row + n;
      out[0] = 0.0;
      for (int64_t j = 1; j < n - 1; j++)
        out[j] = row[j] + 0.2 * (up[j] + down[j] + row[j - 1] + row[j + 1] - 4.0 * row[j]);
      out[n - 1] = 0.0;
    }
    average = sum(u, n * n) / (n * n), peak = most, coldest = least;
    swap(&u, &next);
  }
  printf("[%.17g, %.17g, %.17g]\n", average, peak, coldest);
}

/* Particles drifting in a swirl, their momentum and mean velocity watched. */
static void swarm(long steps) {
  enum { n = 100000 };
  const double dt = 0.01;
  double *x = calloc(n, sizeof(double)), *y = calloc(n, sizeof(double));
  double *vx = calloc(n, sizeof(double)), *vy = calloc(n, sizeof(double));
  double momentum_x = 0.0, momentum_y = 0.0, drift_y = 0.0;
  for (int64_t i = 0; i < n; i++) x[i] = cos(0.001 * i), y[i] = sin(0.0013 * i);
  for (long step = 0; step < steps; step++) {
    momentum_x = sum(vx, n), momentum_y = sum(vy, n);
    drift_y = momentum_y / n;
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      double old_x = x[i], old_y = y[i];
      x[i] = old_x + dt * vx[i], y[i] = old_y + dt * vy[i];
      vx[i] = vx[i] + dt * -old_y, vy[i] = vy[i] + dt * old_x;
    }
  }
  printf("[%.17g, %.17g]\n", momentum_x, drift_y);
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  if (!strcmp(argv[1], "rod"))
    rod(steps);
  else if (!strcmp(argv[1], "plate"))
    plate(steps);
  else if (!strcmp(argv[1], "swarm"))
    swarm(steps);
  else
    return 2;
  return 0;
}
