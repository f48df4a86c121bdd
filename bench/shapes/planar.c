/* Gravity between bodies whose coordinates are fields of their own, written by hand: `planar NAME
   STEPS` takes so many steps and prints what the document's `main` does. Each body's pull sums
   every component in one loop over the others, as one would write it, so each pair's distance and
   root are worked out once; with OpenMP, the bodies are shared out, each costing about the same. */

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { n = 512 };

static double x[n], y[n], z[n], vx[n], vy[n], vz[n], mass[n], ax[n], ay[n], az[n];

/* Bodies along a spiral in a plane, at rest, of equal masses. */
static void spiral(void) {
  for (int i = 0; i < n; i++) {
    x[i] = cos(0.21 * i) * (1.0 + 0.003 * i), y[i] = sin(0.21 * i) * (1.0 + 0.003 * i);
    vx[i] = vy[i] = 0.0, mass[i] = 1.0 / n;
  }
}

/* Bodies on a helix, each moving along it. */
static void helix(void) {
  for (int i = 0; i < n; i++) {
    x[i] = cos(0.3 * i), y[i] = sin(0.3 * i), z[i] = 0.004 * i;
    vx[i] = -0.1 * sin(0.3 * i), vy[i] = 0.1 * cos(0.3 * i), vz[i] = 0.0, mass[i] = 0.002;
  }
}

/* The positions move by the speeds of the step before, as the writes of one batch read. */
static void move(double dt, int axes) {
  for (int i = 0; i < n; i++) {
    x[i] = x[i] + dt * vx[i], y[i] = y[i] + dt * vy[i];
    vx[i] = vx[i] + dt * ax[i], vy[i] = vy[i] + dt * ay[i];
    if (axes == 3) z[i] = z[i] + dt * vz[i], vz[i] = vz[i] + dt * az[i];
  }
}

/* The mass times the offset over the cube of the softened distance. */
static void planar_step(void) {
  const double eps = 0.05;
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; i++) {
    double sx = 0.0, sy = 0.0;
    for (int j = 0; j < n; j++) {
      double dx = x[j] - x[i], dy = y[j] - y[i];
      double r2 = dx * dx + dy * dy + eps * eps;
      double w = r2 * sqrt(r2);
      sx = sx + mass[j] * dx / w;
      sy = sy + mass[j] * dy / w;
    }
    ax[i] = sx, ay[i] = sy;
  }
  move(0.001, 2);
}

/* The same, by the inverse of the cube. */
static void planar_sum_step(void) {
  const double eps = 0.05;
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; i++) {
    double sx = 0.0, sy = 0.0;
    for (int j = 0; j < n; j++) {
      double dx = x[j] - x[i], dy = y[j] - y[i];
      double r2 = dx * dx + dy * dy + eps * eps;
      double inverse = 1.0 / (r2 * sqrt(r2));
      sx = sx + mass[j] * dx * inverse;
      sy = sy + mass[j] * dy * inverse;
    }
    ax[i] = sx, ay[i] = sy;
  }
  move(0.001, 2);
}

static void spatial_step(void) {
  const double soft = 0.01;
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; i++) {
    double sx = 0.0, sy = 0.0, sz = 0.0;
    for (int j = 0; j < n; j++) {
      double dx = x[j] - x[i], dy = y[j] - y[i], dz = z[j] - z[i];
      double r = sqrt(dx * dx + dy * dy + dz * dz + soft);
      double w = r * r * r;
      sx = sx + mass[j] * dx / w;
      sy = sy + mass[j] * dy / w;
      sz = sz + mass[j] * dz / w;
    }
    ax[i] = sx, ay[i] = sy, az[i] = sz;
  }
  move(0.001, 3);
}

static double planar_answer(void) {
  double total = 0;
  for (int i = 0; i < n; i++) total += vx[i] * vx[i] + vy[i] * vy[i];
  return total;
}

static double spatial_answer(void) {
  double sums[3] = {0, 0, 0};
  for (int i = 0; i < n; i++) sums[0] += vx[i] * vx[i];
  for (int i = 0; i < n; i++) sums[1] += vy[i] * vy[i];
  for (int i = 0; i < n; i++) sums[2] += vz[i] * vz[i];
  return sums[0] + sums[1] + sums[2];
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  static const struct {
    const char* name;
    void (*start)(void);
    void (*step)(void);
    double (*answer)(void);
  } problems[] = {{"planar", spiral, planar_step, planar_answer},
                  {"planar_sum", spiral, planar_sum_step, planar_answer},
                  {"spatial", helix, spatial_step, spatial_answer}};
  for (size_t p = 0; p < sizeof problems / sizeof *problems; p++) {
    if (strcmp(argv[1], problems[p].name)) continue;
    problems[p].start();
    for (long s = 0; s < steps; s++) problems[p].step();
    printf("%.17g\n", problems[p].answer());
    return 0;
  }
  return 2;
}
