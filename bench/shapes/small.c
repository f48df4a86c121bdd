/* Small fields as the states of a step, written by hand: `small NAME STEPS` takes so many steps and
   prints what the document's `main` gives. A step over a few sites depends on the one before, so
   there is nothing to share out, and a run on eight cores is a run on one. */

#include <math.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

static void bodies(long steps) {
  const double dt = 0.0001;
  double px[3] = {1.0, -0.5, -0.5}, py[3] = {0.0, 0.8, -0.8};
  double vx[3], vy[3];
  for (int i = 0; i < 3; i++) vx[i] = -py[i] * 0.5, vy[i] = px[i] * 0.5;
  for (long step = 0; step < steps; step++) {
    double nx[3], ny[3];
    for (int i = 0; i < 3; i++) {
      double fx = 0.0, fy = 0.0;
      for (int j = 0; j < 3; j++) {
        if (j == i) continue;
        double dx = px[j] - px[i], dy = py[j] - py[i];
        /* The document's `^ 3` of a Real is the library's power, as here. */
        double r3 = pow(sqrt(dx * dx + dy * dy), 3.0);
        fx += dx / r3, fy += dy / r3;
      }
      nx[i] = vx[i] + dt * fx, ny[i] = vy[i] + dt * fy;
    }
    for (int i = 0; i < 3; i++) {
      px[i] += dt * vx[i], py[i] += dt * vy[i];
      vx[i] = nx[i], vy[i] = ny[i];
    }
  }
  double energy = 0.0;
  for (int i = 0; i < 3; i++) energy += vx[i] * vx[i] + vy[i] * vy[i];
  printf("%.17g\n", energy);
}

static void chain(long steps) {
  enum { n = 8 };
  const double dt = 0.001;
  double x[n] = {0}, u[n] = {0};
  x[3] = 0.5;
  for (long step = 0; step < steps; step++) {
    double next[n];
    next[0] = u[0] + dt * (x[1] - 2.0 * x[0]);
    for (int i = 1; i < n - 1; i++) next[i] = u[i] + dt * (x[i - 1] + x[i + 1] - 2.0 * x[i]);
    next[n - 1] = u[n - 1] + dt * (x[n - 2] - 2.0 * x[n - 1]);
    for (int i = 0; i < n; i++) x[i] += dt * u[i], u[i] = next[i];
  }
  double sum = 0.0;
  for (int i = 0; i < n; i++) sum += x[i];
  for (int i = 0; i < n; i++) sum += u[i];
  printf("%.17g\n", sum);
}

static void spins(long steps) {
  enum { n = 4 };
  const double dt = 0.01;
  double a[n][n], next[n][n];
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) a[i][j] = 0.7 * i + 0.3 * j * j;
  for (long step = 0; step < steps; step++) {
    for (int i = 0; i < n; i++) {
      int up = (i + n - 1) % n, down = (i + 1) % n;
      for (int j = 0; j < n; j++) {
        int left = (j + n - 1) % n, right = (j + 1) % n;
        double here = a[i][j];
        double pull = sin(a[up][j] - here) + sin(a[down][j] - here) + sin(a[i][left] - here) +
                      sin(a[i][right] - here);
        next[i][j] = here + dt * pull;
      }
    }
    memcpy(a, next, sizeof a);
  }
  double sum = 0.0;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) sum += cos(a[i][j]);
  printf("%.17g\n", sum);
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  if (!strcmp(argv[1], "bodies")) bodies(steps);
  else if (!strcmp(argv[1], "chain")) chain(steps);
  else if (!strcmp(argv[1], "spins")) spins(steps);
  else return 2;
  return 0;
}
