/* The rods and the charges of shapes_bench whose every site takes the sites on one side of it, or
   on both but itself, written by hand: `sides NAME STEPS` takes so many steps and prints the sum
   that the document's `main` gives. Each row walks the sites before it and those after it in loops
   of their own, so no pass tests its side, and rows are shared out a few at a time, since a row of
   a triangle costs as many pairs as its place. */

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "peer.h"

enum { n = 2048 };

/* Each site takes the sites at and before it, weighed by the inverse root of one more than the
   distance. */
static void memory(long steps) {
  double *u = grid(n), *next = grid(n);
  for (int i = 0; i < n; i++) u[i] = sin(0.01 * i) + 0.5 * cos(0.037 * i);
  for (long s = 0; s < steps; s++) {
#pragma omp parallel for schedule(dynamic, 16)
    for (int i = 0; i < n; i++) {
      double a = 0.0;
      for (int j = 0; j <= i; j++) a += u[j] / sqrt(1.0 + i - j);
      next[i] = 0.5 * u[i] + 0.01 * a;
    }
    swap(&u, &next);
  }
  printf("%.17g\n", sum(u, n));
}

/* Each site takes the sites past it, each over one more than the root of the distance. */
static void ahead(long steps) {
  double *u = grid(n), *next = grid(n);
  for (int i = 0; i < n; i++) u[i] = cos(0.02 * i) - 0.25 * sin(0.11 * i);
  for (long s = 0; s < steps; s++) {
#pragma omp parallel for schedule(dynamic, 16)
    for (int i = 0; i < n; i++) {
      double a = 0.0;
      for (int j = i + 1; j < n; j++) a += u[j] / (1.0 + sqrt(1.0 * (j - i)));
      next[i] = 0.5 * u[i] + 0.01 * a;
    }
    swap(&u, &next);
  }
  printf("%.17g\n", sum(u, n));
}

/* Like charges on a line, each pushed by every other one; a step moves them by the velocities it
   starts from. */
static void charges(long steps) {
  const double dt = 0.000001, soft = 0.0001;
  double *x = grid(n), *v = grid(n), *next = grid(n);
  for (int i = 0; i < n; i++) x[i] = 1.0 * i / n + 0.002 * sin(1.7 * i), v[i] = 0.0;
  for (long s = 0; s < steps; s++) {
#pragma omp parallel for schedule(static)
    for (int i = 0; i < n; i++) {
      double a = 0.0;
      for (int j = 0; j < i; j++) {
        double d = x[i] - x[j], r2 = d * d + soft;
        a += d / (r2 * sqrt(r2));
      }
      for (int j = i + 1; j < n; j++) {
        double d = x[i] - x[j], r2 = d * d + soft;
        a += d / (r2 * sqrt(r2));
      }
      next[i] = v[i] + dt * a;
    }
    for (int i = 0; i < n; i++) x[i] += dt * v[i];
    swap(&v, &next);
  }
  double total = 0.0;
  for (int i = 0; i < n; i++) total += v[i] * v[i];
  printf("%.17g\n", total);
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const struct {
    const char* name;
    void (*run)(long steps);
  } problems[] = {{"memory", memory}, {"ahead", ahead}, {"charges", charges}};
  for (size_t p = 0; p < sizeof problems / sizeof *problems; p++) {
    if (strcmp(argv[1], problems[p].name)) continue;
    problems[p].run(atol(argv[2]));
    return 0;
  }
  return 2;
}
