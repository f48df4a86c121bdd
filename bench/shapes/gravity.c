/* The gravity of shapes_bench, written by hand: `gravity NAME STEPS` takes so many steps of every
   pair of bodies and prints the sum of the squared velocities. Built with OpenMP, the bodies
   whose pull is summed are shared out, each costing the same. */

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { n = 1024 };
static const double dt = 0.001, soft = 0.01;

static double x[n], y[n], z[n], vx[n], vy[n], vz[n], mass[n], ax[n], ay[n], az[n];

/* Bodies along a spiral, at rest, of masses that rise and fall along it. */
static void disc(void) {
  for (int i = 0; i < n; i++) {
    double r = 1.0 + 0.01 * i;
    x[i] = cos(0.1 * i) * r, y[i] = sin(0.1 * i) * r, z[i] = 0.001 * i;
    vx[i] = vy[i] = vz[i] = 0.0;
    mass[i] = 1.0 + 0.5 * sin(0.3 * i);
  }
}

/* Two clusters, one heavy and one light, passing each other. */
static void clusters(void) {
  for (int i = 0; i < n; i++) {
    double side = i < n / 2 ? -1.0 : 1.0;
    x[i] = 2.0 * side + 0.5 * cos(0.7 * i), y[i] = 0.5 * sin(0.7 * i), z[i] = 0.1 * cos(1.3 * i);
    vx[i] = 0.0, vy[i] = 0.3 * side, vz[i] = 0.0;
    mass[i] = i < n / 2 ? 2.0 : 0.5;
  }
}

/* A heavy star at the centre and light bodies going round it. */
static void star(void) {
  for (int i = 0; i < n; i++) {
    double r = 2.0 + 0.002 * i;
    x[i] = i == 0 ? 0.0 : r * cos(0.37 * i), y[i] = i == 0 ? 0.0 : r * sin(0.37 * i), z[i] = 0.0;
    vx[i] = i == 0 ? 0.0 : -20.0 * sin(0.37 * i), vy[i] = i == 0 ? 0.0 : 20.0 * cos(0.37 * i);
    vz[i] = 0.0;
    mass[i] = i == 0 ? 1000.0 : 0.01;
  }
}

/* The formula divides once a pair: the mass over the cube of the softened distance. */
static void accelerate(void) {
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; i++) {
    double sx = 0, sy = 0, sz = 0;
    for (int j = 0; j < n; j++) {
      double dx = x[j] - x[i], dy = y[j] - y[i], dz = z[j] - z[i];
      double r = sqrt(dx * dx + dy * dy + dz * dz + soft);
      double scale = mass[j] / (r * r * r);
      sx += dx * scale;
      sy += dy * scale;
      sz += dz * scale;
    }
    ax[i] = sx, ay[i] = sy, az[i] = sz;
  }
}

/* Each body moves with its old velocity, which then takes the kick. */
static void step(void) {
  accelerate();
  for (int i = 0; i < n; i++) {
    x[i] += dt * vx[i], y[i] += dt * vy[i], z[i] += dt * vz[i];
    vx[i] += dt * ax[i], vy[i] += dt * ay[i], vz[i] += dt * az[i];
  }
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  if (!strcmp(argv[1], "disc"))
    disc();
  else if (!strcmp(argv[1], "clusters"))
    clusters();
  else if (!strcmp(argv[1], "star"))
    star();
  else
    return 2;
  for (long s = 0; s < steps; s++) step();
  double total = 0;
  for (int i = 0; i < n; i++) total += vx[i] * vx[i] + vy[i] * vy[i] + vz[i] * vz[i];
  printf("%.17g\n", total);
  return 0;
}
