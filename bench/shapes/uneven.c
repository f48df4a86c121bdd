/* The triangles of shapes_bench over counts of sites that are not a multiple of four, written by
   hand: `uneven NAME STEPS` takes so many steps and prints the sum that the document's `main`
   gives. Each row walks the sites before it and those after it in loops of their own, so no pass
   tests its side, and rows whose cost grows with their place are shared out a few at a time. */

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "peer.h"

/* Like charges on a disc: each row takes the push from the bodies before it and the reaction of
   those after it, each pair's force worked out as the later body's push from the earlier one. */
static void pushes(long steps) {
  enum { n = 1003 };
  const double dt = 0.00001, soft = 0.001;
  double *x = grid(n), *y = grid(n), *vx = grid(n), *vy = grid(n), *ax = grid(n), *ay = grid(n);
  for (int i = 0; i < n; i++) {
    double r = sqrt(1.0 * i / n);
    x[i] = r * cos(2.4 * i), y[i] = r * sin(2.4 * i), vx[i] = vy[i] = 0.0;
  }
  for (long s = 0; s < steps; s++) {
#pragma omp parallel for schedule(static)
    for (int i = 0; i < n; i++) {
      double sx = 0, sy = 0;
      for (int j = 0; j < i; j++) {
        double dx = x[i] - x[j], dy = y[i] - y[j];
        double r2 = dx * dx + dy * dy + soft, scale = 1.0 / (r2 * sqrt(r2));
        sx += dx * scale, sy += dy * scale;
      }
      for (int j = i + 1; j < n; j++) {
        double dx = x[j] - x[i], dy = y[j] - y[i];
        double r2 = dx * dx + dy * dy + soft, scale = 1.0 / (r2 * sqrt(r2));
        sx -= dx * scale, sy -= dy * scale;
      }
      ax[i] = sx, ay[i] = sy;
    }
    /* The places move by the speeds that the step starts from. */
    for (int i = 0; i < n; i++) {
      x[i] += dt * vx[i], y[i] += dt * vy[i];
      vx[i] += dt * ax[i], vy[i] += dt * ay[i];
    }
  }
  double total = 0;
  for (int i = 0; i < n; i++) total += vx[i] * vx[i] + vy[i] * vy[i];
  printf("%.17g\n", total);
}

/* Each site takes the sites at and before it, weighed by how near their values are. */
static void below(long steps) {
  enum { n = 2045 };
  double *u = grid(n), *next = grid(n);
  for (int i = 0; i < n; i++) u[i] = 0.5 * sin(0.013 * i) + 0.25 * cos(0.071 * i);
  for (long s = 0; s < steps; s++) {
#pragma omp parallel for schedule(dynamic, 16)
    for (int i = 0; i < n; i++) {
      double a = 0.0;
      for (int j = 0; j <= i; j++) a += u[j] / (1.0 + (u[i] - u[j]) * (u[i] - u[j]));
      next[i] = 0.5 * u[i] + 0.001 * a;
    }
    swap(&u, &next);
  }
  printf("%.17g\n", sum(u, n));
}

/* Each site is drawn toward the sites after it. */
static void after(long steps) {
  enum { n = 2047 };
  double *u = grid(n), *next = grid(n);
  for (int i = 0; i < n; i++) u[i] = cos(0.017 * i) - 0.3 * sin(0.05 * i);
  for (long s = 0; s < steps; s++) {
#pragma omp parallel for schedule(dynamic, 16)
    for (int i = 0; i < n; i++) {
      double a = 0.0;
      for (int j = i + 1; j < n; j++) a += (u[j] - u[i]) / sqrt(1.0 + u[j] * u[j]);
      next[i] = u[i] + 0.0005 * a;
    }
    swap(&u, &next);
  }
  printf("%.17g\n", sum(u, n));
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const struct {
    const char* name;
    void (*run)(long steps);
  } problems[] = {{"pushes", pushes}, {"below", below}, {"after", after}};
  for (size_t p = 0; p < sizeof problems / sizeof *problems; p++) {
    if (strcmp(argv[1], problems[p].name)) continue;
    problems[p].run(atol(argv[2]));
    return 0;
  }
  return 2;
}
