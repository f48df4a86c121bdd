/* Lists of records written as a newcomer writes them, by hand: `records NAME STEPS` takes so many
   steps and prints what the document's `main` does. The records are few, so each step is one
   thread's work, held in arrays of their components. */

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Four masses on springs of their own, by a kick and a drift. */
static void herd(long steps) {
  const double dt = 0.0001;
  double x[4] = {1.0, 0.0, -1.5, 0.5}, y[4] = {0.0, 2.0, 0.5, -1.0};
  double u[4] = {0.0, -0.3, 0.2, 0.1}, v[4] = {0.5, 0.0, 0.2, -0.4};
  const double stiff[4] = {1.0, 2.0, 0.5, 3.0};
  for (long step = 0; step < steps; step++)
    for (int b = 0; b < 4; b++) {
      u[b] = u[b] - dt * stiff[b] * x[b], v[b] = v[b] - dt * stiff[b] * y[b];
      x[b] = x[b] + dt * u[b], y[b] = y[b] + dt * v[b];
    }
  double total = 0.0;
  for (int b = 0; b < 4; b++) total += x[b] + v[b];
  printf("%.17g\n", total);
}

/* Five pendulums of different lengths, damped where they swing fast. */
static void pendulums(long steps) {
  const double dt = 0.0001;
  double angle[5] = {0.5, 1.0, 1.5, 2.0, 2.5}, rate[5] = {0}, length[5] = {1.0, 1.5, 2.0, 2.5, 3.0};
  for (long step = 0; step < steps; step++)
    for (int s = 0; s < 5; s++) {
      double drag = fabs(rate[s]) > 2.0 ? 0.1 : 0.0;
      rate[s] = rate[s] - dt * (9.81 / length[s] * sin(angle[s]) + drag * rate[s]);
      angle[s] = angle[s] + dt * rate[s];
    }
  double total = 0.0;
  for (int s = 0; s < 5; s++) total += angle[s] + rate[s];
  printf("%.17g\n", total);
}

/* Three bodies in the plane, each pulled by all three, softened, by a kick and a drift. */
static void trio(long steps) {
  const double dt = 0.0001;
  double x[3] = {1.0, -1.0, 0.0}, y[3] = {0.0, 0.0, 0.5};
  double u[3] = {0.0, 0.0, 0.3}, v[3] = {0.6, -0.6, 0.0};
  const double mass[3] = {1.0, 1.0, 0.2};
  for (long step = 0; step < steps; step++) {
    double nx[3], ny[3], nu[3], nv[3];
    for (int b = 0; b < 3; b++) {
      double ax = 0.0, ay = 0.0;
      for (int o = 0; o < 3; o++) {
        double dx = x[o] - x[b], dy = y[o] - y[b];
        double r2 = dx * dx + dy * dy + 0.01, k = mass[o] / (r2 * sqrt(r2));
        ax = ax + k * dx, ay = ay + k * dy;
      }
      nu[b] = u[b] + dt * ax, nv[b] = v[b] + dt * ay;
      nx[b] = x[b] + dt * nu[b], ny[b] = y[b] + dt * nv[b];
    }
    memcpy(x, nx, sizeof x), memcpy(y, ny, sizeof y);
    memcpy(u, nu, sizeof u), memcpy(v, nv, sizeof v);
  }
  double total = 0.0;
  for (int b = 0; b < 3; b++) total += x[b] + y[b];
  printf("%.17g\n", total);
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  if (!strcmp(argv[1], "herd"))
    herd(steps);
  else if (!strcmp(argv[1], "pendulums"))
    pendulums(steps);
  else if (!strcmp(argv[1], "trio"))
    trio(steps);
  else
    return 2;
  return 0;
}
