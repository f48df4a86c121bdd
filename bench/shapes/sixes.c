/* ODEs of six variables written by hand: `sixes NAME STEPS` takes so many steps and prints the sum
   of the state. A step depends on the one before, so a run on eight cores is a run on one. */

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void orbit6(long steps) {
  const double dt = 0.0001;
  double x = 1.0, y = 0.0, z = 0.0, vx = 0.0, vy = 1.1, vz = 0.3;
  for (long step = 0; step < steps; step++) {
    x = x + dt * vx, y = y + dt * vy, z = z + dt * vz;
    double r2 = x * x + y * y + z * z, k = -dt / (r2 * sqrt(r2));
    vx = vx + k * x, vy = vy + k * y, vz = vz + k * z;
  }
  printf("%.17g\n", x + y + z + vx + vy + vz);
}

static void lorenz96(long steps) {
  const double dt = 0.0001, forcing = 8.0;
  double v[6] = {8.01, 8.0, 8.0, 8.0, 8.0, 8.0};
  for (long step = 0; step < steps; step++) {
    double next[6];
    for (int k = 0; k < 6; k++)
      next[k] = v[k] + dt * ((v[(k + 1) % 6] - v[(k + 4) % 6]) * v[(k + 5) % 6] - v[k] + forcing);
    memcpy(v, next, sizeof v);
  }
  printf("%.17g\n", v[0] + v[1] + v[2] + v[3] + v[4] + v[5]);
}

static void rate(const double* v, double* r) {
  r[0] = v[3], r[1] = v[4], r[2] = v[5];
  r[3] = -2.0 * v[0] + v[1];
  r[4] = v[0] - 2.0 * v[1] + v[2] - 0.1 * v[1] * v[1] * v[1];
  r[5] = v[1] - 2.0 * v[2];
}

static void coupled(long steps) {
  const double dt = 0.001, half_dt = 0.5 * dt;
  double q[6] = {0.3, 0.0, -0.2, 0.0, 0.1, 0.0};
  for (long step = 0; step < steps; step++) {
    double r[6], half[6];
    rate(q, r);
    for (int k = 0; k < 6; k++) half[k] = q[k] + half_dt * r[k];
    rate(half, r);
    for (int k = 0; k < 6; k++) q[k] = q[k] + dt * r[k];
  }
  printf("%.17g\n", q[0] + q[1] + q[2] + q[3] + q[4] + q[5]);
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  if (!strcmp(argv[1], "orbit6"))
    orbit6(steps);
  else if (!strcmp(argv[1], "lorenz96"))
    lorenz96(steps);
  else if (!strcmp(argv[1], "coupled"))
    coupled(steps);
  else
    return 2;
  return 0;
}
