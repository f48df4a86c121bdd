/* The ordinary differential equations of shapes_bench, written by hand: `odes NAME STEPS` takes
   so many steps and prints the sum of the state. A step depends on the one before, so there is
   nothing to share out, and a run on eight cores is a run on one. */

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void lorenz(long steps) {
  const double dt = 0.0001;
  double x = 1.0, y = 1.0, z = 1.0;
  for (long step = 0; step < steps; step++) {
    double nx = x + dt * (10.0 * (y - x));
    double ny = y + dt * (x * (28.0 - z) - y);
    double nz = z + dt * (x * y - 8.0 / 3.0 * z);
    x = nx, y = ny, z = nz;
  }
  printf("%.17g\n", x + y + z);
}

static void rossler(long steps) {
  const double dt = 0.001;
  double x = 1.0, y = 0.0, z = 0.0;
  for (long step = 0; step < steps; step++) {
    double hx = x + 0.5 * dt * (-y - z);
    double hy = y + 0.5 * dt * (x + 0.2 * y);
    double hz = z + 0.5 * dt * (0.2 + z * (x - 5.7));
    x = x + dt * (-hy - hz);
    y = y + dt * (hx + 0.2 * hy);
    z = z + dt * (0.2 + hz * (hx - 5.7));
  }
  printf("%.17g\n", x + y + z);
}

static void oscillator(long steps) {
  const double dt = 0.0001, mu = 2.0;
  double x = 0.5, v = 0.0;
  for (long step = 0; step < steps; step++) {
    double nx = x + dt * v;
    v = v + dt * (mu * (1.0 - x * x) * v - x);
    x = nx;
  }
  printf("%.17g\n", x + v);
}

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  if (!strcmp(argv[1], "lorenz")) lorenz(steps);
  else if (!strcmp(argv[1], "rossler")) rossler(steps);
  else if (!strcmp(argv[1], "oscillator")) oscillator(steps);
  else return 2;
  return 0;
}
