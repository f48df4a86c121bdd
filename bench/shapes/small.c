/* Fields as the states of a step, written by hand: `small NAME STEPS` takes so many steps and
   prints what the document's `main` gives. A step over a few sites, or the chain's of 8,000,
   depends on the one before and is too short to share out, so a run on eight cores is a run on
   one. */

#include <math.h>
#include <stdbool.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include "peer.h"

/* One step of three bodies pulling on each other. */
static void pull(double* restrict px, double* restrict py, double* restrict vx, double* restrict vy,
                 double dt) {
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

static void print_energy(const double vx[3], const double vy[3]) {
  double energy = 0.0;
  for (int i = 0; i < 3; i++) energy += vx[i] * vx[i] + vy[i] * vy[i];
  printf("%.17g\n", energy);
}

static void bodies(long steps) {
  const double dt = 0.0001;
  double px[3] = {1.0, -0.5, -0.5}, py[3] = {0.0, 0.8, -0.8};
  double vx[3], vy[3];
  for (int i = 0; i < 3; i++) vx[i] = -py[i] * 0.5, vy[i] = px[i] * 0.5;
  for (long step = 0; step < steps; step++) pull(px, py, vx, vy, dt);
  print_energy(vx, vy);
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

static void automaton(long steps) {
  enum { n = 64 };
  bool cells[n], next[n];
  for (int i = 0; i < n; i++) cells[i] = i == 32 || i == 7;
  for (long step = 0; step < steps; step++) {
    next[0] = cells[n - 1] != (cells[0] || cells[1]);
    for (int i = 1; i < n - 1; i++) next[i] = cells[i - 1] != (cells[i] || cells[i + 1]);
    next[n - 1] = cells[n - 2] != (cells[n - 1] || cells[0]);
    memcpy(cells, next, sizeof cells);
  }
  long alive = 0;
  for (int i = 0; i < n; i++) alive += cells[i];
  printf("%ld\n", alive);
}

static void balls(long steps) {
  enum { n = 4 };
  const double dt = 0.0001, g = -9.81;
  double x[n][3], v[n][3];
  bool falling[n];
  for (int i = 0; i < n; i++) {
    x[i][0] = 0.1 * i, x[i][1] = 0.0, x[i][2] = 1.0 + 15.0 * i;
    v[i][0] = 0.0, v[i][1] = 0.5, v[i][2] = 0.0;
    falling[i] = true;
  }
  for (long step = 0; step < steps; step++) {
    for (int i = 0; i < n; i++) {
      v[i][0] += dt * 0.0, v[i][1] += dt * 0.0, v[i][2] += dt * g;
      for (int k = 0; k < 3; k++) x[i][k] += dt * v[i][k];
      if (x[i][2] < 0.0) x[i][2] = 0.0, v[i][2] = -0.9 * v[i][2], falling[i] = false;
    }
  }
  double total = 0.0;
  for (int i = 0; i < n; i++) total += x[i][2] + (falling[i] ? 1.0 : 0.0);
  printf("%.17g\n", total);
}

static double distance(const double* px, const double* py, int i, int j) {
  double dx = px[j] - px[i], dy = py[j] - py[i];
  return sqrt(dx * dx + dy * dy);
}

static void nearing(long steps) {
  const double dt = 0.0001, near = 0.01;
  double px[3] = {1.0, -0.5, -0.5}, py[3] = {0.0, 0.8, -0.8};
  double vx[3], vy[3];
  for (int i = 0; i < 3; i++) vx[i] = -py[i] * 0.5, vy[i] = px[i] * 0.5;
  for (long step = 0; step < steps; step++) {
    if (distance(px, py, 0, 1) <= near || distance(px, py, 1, 2) <= near ||
        distance(px, py, 2, 0) <= near)
      break;
    pull(px, py, vx, vy, dt);
  }
  print_energy(vx, vy);
}

static void longchain(long steps) {
  enum { n = 8000 };
  const double dt = 0.001;
  double *x = grid(n), *u = grid(n), *next = grid(n);
  for (int i = 0; i < n; i++) x[i] = i == 3 ? 0.5 : 0.0, u[i] = 0.0;
  for (long step = 0; step < steps; step++) {
    next[0] = u[0] + dt * (x[1] - 2.0 * x[0]);
    for (int i = 1; i < n - 1; i++) next[i] = u[i] + dt * (x[i - 1] + x[i + 1] - 2.0 * x[i]);
    next[n - 1] = u[n - 1] + dt * (x[n - 2] - 2.0 * x[n - 1]);
    for (int i = 0; i < n; i++) x[i] += dt * u[i];
    swap(&u, &next);
  }
  printf("%.17g\n", sum(x, n) + sum(u, n));
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  if (!strcmp(argv[1], "bodies")) bodies(steps);
  else if (!strcmp(argv[1], "chain")) chain(steps);
  else if (!strcmp(argv[1], "spins")) spins(steps);
  else if (!strcmp(argv[1], "automaton")) automaton(steps);
  else if (!strcmp(argv[1], "balls")) balls(steps);
  else if (!strcmp(argv[1], "nearing")) nearing(steps);
  else if (!strcmp(argv[1], "longchain")) longchain(steps);
  else return 2;
  return 0;
}
