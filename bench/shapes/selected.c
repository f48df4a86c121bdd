/* The steps of shapes_bench whose updates watch folds of the sites that a test selects, written
   by hand: `selected NAME STEPS` takes so many steps and prints what the document's `main`
   prints. Each fold reads the field as the step found it and tests each site in the loop that
   steps the field. A greatest and a count are reduced over OpenMP's threads, since their answers
   do not hang on the order; a sum is folded in order on one thread, as a sum that keeps its bits
   must. */

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "peer.h"

enum { rod_sites = 200000 };
static const double alpha = 0.3;

static double* warm_rod(void) {
  double* u = calloc(rod_sites, sizeof(double));
  for (int64_t i = 0; i < rod_sites; i++) u[i] = i > 90000 && i < 110000 ? 1.0 : 0.0;
  return u;
}

static void cool(const double* u, double* next) {
  enum { n = rod_sites };
  next[0] = u[0] + alpha * (u[1] - 2.0 * u[0]);
#pragma omp parallel for schedule(static)
  for (int64_t i = 1; i < n - 1; i++) next[i] = u[i] + alpha * (u[i - 1] + u[i + 1] - 2.0 * u[i]);
  next[n - 1] = u[n - 1] + alpha * (u[n - 2] - 2.0 * u[n - 1]);
}

/* The mean heat of the sites above 0.05. */
static void warm(long steps) {
  double *u = warm_rod(), *next = calloc(rod_sites, sizeof(double));
  double mean = 0.0;
  for (long step = 0; step < steps; step++) {
    double total = 0.0;
    int64_t kept = 0;
    for (int64_t i = 0; i < rod_sites; i++) {
      int in = u[i] > 0.05;
      total += in ? u[i] : 0.0;
      kept += in;
    }
    if (kept == 0) return;
    mean = total / (double)kept;
    cool(u, next);
    swap(&u, &next);
  }
  printf("%.17g\n", mean);
}

/* The hottest site below a half, and the count of the sites above a hundredth. */
static void below(long steps) {
  double *u = warm_rod(), *next = calloc(rod_sites, sizeof(double));
  double peak = 0.0;
  int64_t spread = 0;
  for (long step = 0; step < steps; step++) {
    double most = -INFINITY;
    int64_t above = 0;
#pragma omp parallel for schedule(static) reduction(max : most) reduction(+ : above)
    for (int64_t i = 0; i < rod_sites; i++) {
      most = u[i] < 0.5 && u[i] > most ? u[i] : most;
      above += u[i] > 0.01;
    }
    peak = most, spread = above;
    cool(u, next);
    swap(&u, &next);
  }
  printf("[%.17g, %.17g]\n", peak, (double)spread);
}

/* The mean speed of the particles whose rate is above 0.005. */
static void tagged(long steps) {
  enum { n = 100000 };
  double *speed = calloc(n, sizeof(double)), *rate = calloc(n, sizeof(double));
  for (int64_t i = 0; i < n; i++) speed[i] = 1.0 + 0.5 * sin(0.001 * i);
  for (int64_t i = 0; i < n; i++) rate[i] = 0.0001 * (double)((i * 37) % 101);
  double mean = 0.0;
  for (long step = 0; step < steps; step++) {
    double total = 0.0;
    int64_t kept = 0;
    for (int64_t i = 0; i < n; i++) {
      int in = rate[i] > 0.005;
      total += in ? speed[i] : 0.0;
      kept += in;
      speed[i] = speed[i] * (1.0 - rate[i]);
    }
    if (kept == 0) return;
    mean = total / (double)kept;
  }
  printf("%.17g\n", mean);
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  if (!strcmp(argv[1], "warm"))
    warm(steps);
  else if (!strcmp(argv[1], "below"))
    below(steps);
  else if (!strcmp(argv[1], "tagged"))
    tagged(steps);
  else
    return 2;
  return 0;
}
