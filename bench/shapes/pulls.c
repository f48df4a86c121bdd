/* The pulls of shapes_bench as a newcomer writes them, by hand: `pulls NAME STEPS` takes so many
   steps and prints the sum of the squared speeds. Built with OpenMP, the bodies whose pull is
   summed are shared out. Each divides as its formula does, and the charges that a mask marks are
   listed once, so that the loop over them reads only those. */

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { most = 2048 };
static double x[most], y[most], z[most], vx[most], vy[most], vz[most], mass[most];
static double ax[most], ay[most], az[most];

static double speeds(int n, int axes) {
  double total = 0.0;
  for (int i = 0; i < n; i++)
    total += vx[i] * vx[i] + (axes > 1 ? vy[i] * vy[i] : 0.0) + (axes > 2 ? vz[i] * vz[i] : 0.0);
  return total;
}

/* Bodies on a sphere, the pull softened under a root and weighed by the other's mass. */
static void soft_pull(long steps) {
  const int n = 1024;
  const double dt = 0.001, soft = 0.05;
  for (int i = 0; i < n; i++) {
    x[i] = cos(0.7 * i) * sin(0.003 * i), y[i] = sin(0.7 * i) * sin(0.003 * i);
    z[i] = cos(0.003 * i);
    vx[i] = vy[i] = vz[i] = 0.0;
    mass[i] = 0.5 + 0.25 * cos(0.11 * i);
  }
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int i = 0; i < n; i++) {
      double sx = 0.0, sy = 0.0, sz = 0.0;
      for (int j = 0; j < n; j++) {
        double dx = x[j] - x[i], dy = y[j] - y[i], dz = z[j] - z[i];
        double r2 = dx * dx + dy * dy + dz * dz + soft * soft;
        double cube = r2 * sqrt(r2);
        sx += mass[j] * (dx / cube), sy += mass[j] * (dy / cube), sz += mass[j] * (dz / cube);
      }
      ax[i] = sx, ay[i] = sy, az[i] = sz;
    }
    for (int i = 0; i < n; i++) {
      x[i] += dt * vx[i], y[i] += dt * vy[i], z[i] += dt * vz[i];
      vx[i] += dt * ax[i], vy[i] += dt * ay[i], vz[i] += dt * az[i];
    }
  }
  printf("%.17g\n", speeds(n, 3));
}

/* Charges on a line pushed by the lit ones alone, which a list of their places holds. */
static void masked(long steps) {
  const int n = 2048;
  const double dt = 0.0001;
  static int lit[most];
  int count = 0;
  for (int i = 0; i < n; i++) {
    x[i] = 1.0 * i / n + 0.001 * sin(3.0 * i), vx[i] = 0.0;
    if ((i * 7) % 5 < 2) lit[count++] = i;
  }
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int i = 0; i < n; i++) {
      double push = 0.0;
      for (int k = 0; k < count; k++) {
        double d = x[i] - x[lit[k]];
        push += d / (pow(fabs(d), 3) + 0.001);
      }
      ax[i] = push;
    }
    for (int i = 0; i < n; i++) x[i] += dt * vx[i], vx[i] += dt * ax[i];
  }
  printf("%.17g\n", speeds(n, 1));
}

/* A cluster kicked by the pull of all the others, then drifted by the new speeds: the kick and the
   drift each take a step of their own, in turn. */
static void leapfrog(long steps) {
  const int n = 512;
  const double dt = 0.001, soft = 0.01;
  for (int i = 0; i < n; i++) {
    x[i] = sin(1.1 * i), y[i] = cos(1.7 * i), z[i] = sin(2.3 * i) * cos(0.5 * i);
    vx[i] = vy[i] = vz[i] = 0.0;
  }
  for (long step = 0; step < steps; step++) {
    if (step % 2 == 1) {
      for (int i = 0; i < n; i++) x[i] += dt * vx[i], y[i] += dt * vy[i], z[i] += dt * vz[i];
      continue;
    }
#pragma omp parallel for schedule(static)
    for (int i = 0; i < n; i++) {
      double sx = 0.0, sy = 0.0, sz = 0.0;
      for (int j = 0; j < n; j++) {
        double dx = x[j] - x[i], dy = y[j] - y[i], dz = z[j] - z[i];
        double r2 = dx * dx + dy * dy + dz * dz + soft;
        double cube = r2 * sqrt(r2);
        sx += dx / cube, sy += dy / cube, sz += dz / cube;
      }
      vx[i] += dt * sx, vy[i] += dt * sy, vz[i] += dt * sz;
    }
  }
  printf("%.17g\n", speeds(n, 3));
}

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  if (!strcmp(argv[1], "soft_pull")) soft_pull(steps);
  else if (!strcmp(argv[1], "masked")) masked(steps);
  else if (!strcmp(argv[1], "leapfrog")) leapfrog(steps);
  else return 2;
  return 0;
}
