/* ODEs of other fibers, pulls and the folds that a step reads, written by hand: `unseen_steps NAME
   STEPS` takes so many steps and prints the document's answer. An ODE's step depends on the one
   before and runs on one thread; a field's update is shared out over OpenMP's threads, a sum that
   keeps its bits is folded in order on one, and a count, a largest value or its place is reduced
   over the threads, since its answer does not hang on the order. */

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "peer.h"

static void mat_flow(long steps) {
  const double dt = 0.0001;
  const double f00 = -0.1, f01 = 1.0, f10 = -1.2, f11 = 0.05;
  double a = 1.0, b = 0.0, c = 0.0, d = 1.0;
  for (long step = 0; step < steps; step++) {
    double na = a + dt * (f00 * a + f01 * c), nb = b + dt * (f00 * b + f01 * d);
    double nc = c + dt * (f10 * a + f11 * c), nd = d + dt * (f10 * b + f11 * d);
    a = na, b = nb, c = nc, d = nd;
  }
  printf("%.17g\n", a + b + c + d);
}

static void damped_turn(long steps) {
  const double p = 0.9999 * cos(0.001), q = 0.9999 * sin(0.001);
  double x = 1.0, y = 0.0;
  for (long step = 0; step < steps; step++) {
    double nx = (x * p - y * q) + 0.0001, ny = (x * q + y * p) + 0.00005;
    x = nx, y = ny;
  }
  printf("%.17g\n", x + y);
}

static void lorenz_slope(const double q[3], double out[3]) {
  out[0] = 10.0 * (q[1] - q[0]);
  out[1] = q[0] * (28.0 - q[2]) - q[1];
  out[2] = q[0] * q[1] - 8.0 / 3.0 * q[2];
}

static void rk4_lorenz(long steps) {
  const double dt = 0.001;
  double p[3] = {1.0, 1.0, 1.0};
  for (long step = 0; step < steps; step++) {
    double k1[3], k2[3], k3[3], k4[3], q[3];
    lorenz_slope(p, k1);
    for (int c = 0; c < 3; c++) q[c] = p[c] + 0.5 * dt * k1[c];
    lorenz_slope(q, k2);
    for (int c = 0; c < 3; c++) q[c] = p[c] + 0.5 * dt * k2[c];
    lorenz_slope(q, k3);
    for (int c = 0; c < 3; c++) q[c] = p[c] + dt * k3[c];
    lorenz_slope(q, k4);
    for (int c = 0; c < 3; c++)
      p[c] = p[c] + dt / 6.0 * (((k1[c] + 2.0 * k2[c]) + 2.0 * k3[c]) + k4[c]);
  }
  printf("%.17g\n", p[0] + p[1] + p[2]);
}

static void rocket(long steps) {
  const double dt = 0.0001, tx = 3.0, ty = 14.0;
  double vx = 0.0, vy = 0.0, mass = 1.0;
  for (long step = 0; step < steps; step++) {
    double lost = dt * 0.02 * mass;
    double nx = vx + dt * ((tx / mass - 0.0) - 0.1 * vx);
    double ny = vy + dt * ((ty / mass - 9.81) - 0.1 * vy);
    vx = nx, vy = ny, mass = mass - lost;
  }
  printf("%.17g\n", vx + vy + mass);
}

static void implicit(long steps) {
  const double dt = 0.01;
  double y = 2.0, t = 0.0;
  for (long step = 0; step < steps; step++) {
    double g = y;
    for (int turn = 0; turn < 30; turn++) {
      double residual = g - y - dt * (sin(t) - 50.0 * g * g * g);
      if (!(fabs(residual) > 1e-12)) break;
      g = g - residual / (1.0 + dt * 150.0 * g * g);
    }
    y = g, t = t + dt;
  }
  printf("%.17g\n", y + t);
}

static void box_ball(long steps) {
  const double dt = 0.0001;
  double x = 0.3, y = 0.7, u = 1.3, w = -0.7;
  for (long step = 0; step < steps; step++) {
    double mx = x + dt * u, my = y + dt * w;
    int gone_x = mx < 0.0 || mx > 1.0, gone_y = my < 0.0 || my > 1.0;
    if (!(gone_x || gone_y)) x = mx, y = my;
    u = gone_x ? -u : u;
    w = (gone_y ? -w : w) - dt * 9.81;
  }
  printf("%.17g\n", x + y + u + w);
}

static void near_pull(long steps) {
  enum { n = 1024 };
  const double dt = 0.001, reach = 0.5;
  double *x = grid(n), *y = grid(n), *m = grid(n), *u = grid(n), *w = grid(n);
  double *nu = grid(n), *nw = grid(n);
  for (int64_t i = 0; i < n; i++) {
    x[i] = cos(0.37 * i) * (1.0 + 0.002 * i), y[i] = sin(0.37 * i) * (1.0 + 0.002 * i);
    m[i] = 1.0 + 0.25 * cos(0.7 * i), u[i] = w[i] = 0.0;
  }
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      double fx = 0.0, fy = 0.0;
      for (int64_t j = 0; j < n; j++) {
        double dx = x[j] - x[i], dy = y[j] - y[i];
        if (dx * dx + dy * dy < reach * reach) {
          double r2 = (dx * dx + dy * dy) + 0.01, s = m[j] / (r2 * sqrt(r2));
          fx += dx * s, fy += dy * s;
        } else {
          fx += 0.0, fy += 0.0;
        }
      }
      nu[i] = u[i] + dt * fx, nw[i] = w[i] + dt * fy;
    }
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) x[i] = x[i] + dt * u[i], y[i] = y[i] + dt * w[i];
    swap(&u, &nu), swap(&w, &nw);
  }
  double total = 0.0;
  for (int64_t i = 0; i < n; i++) total += u[i] * u[i] + w[i] * w[i];
  printf("%.17g\n", total);
}

static void flock_list(long steps) {
  enum { n = 12 };
  const double dt = 0.001;
  double x[n] = {0.0, 1.0, 0.5, -0.4, 0.2, -1.0, 0.8, -0.6, 1.3, -1.2, 0.1, 0.4};
  double y[n] = {0.0, 0.2, 1.0, 0.6, -0.8, -0.3, -0.5, -1.1, 0.9, 0.8, 1.5, 0.3};
  double u[n] = {1.0, 0.0, -1.0, 0.0, 0.5, -0.5, 0.3, -0.2, 0.1, 0.6, -0.4, 0.2};
  double w[n] = {0.0, 1.0, 0.0, -1.0, 0.5, 0.5, -0.2, 0.4, 0.1, -0.3, -0.6, 0.9};
  for (long step = 0; step < steps; step++) {
    double nx[n], ny[n];
    for (int b = 0; b < n; b++) {
      double px = 0.0, py = 0.0;
      for (int o = 0; o < n; o++) {
        double dx = x[b] - x[o], dy = y[b] - y[o], r2 = dx * dx + dy * dy;
        if (r2 < 0.04) {
          double s = 0.01 / (r2 + 0.0001);
          px = px + dx * s, py = py + dy * s;
        } else {
          px = px + 0.05 * (x[o] - x[b]), py = py + 0.05 * (y[o] - y[b]);
        }
      }
      u[b] = u[b] + dt * px, w[b] = w[b] + dt * py;
      nx[b] = x[b] + dt * u[b], ny[b] = y[b] + dt * w[b];
    }
    memcpy(x, nx, sizeof x), memcpy(y, ny, sizeof y);
  }
  double total = 0.0;
  for (int b = 0; b < n; b++) total += x[b] + w[b];
  printf("%.17g\n", total);
}

static void aligned_fields(long steps) {
  enum { n = 50000 };
  const double rate = 0.01;
  double *a = grid(3 * n), *b = grid(3 * n);
  for (int64_t i = 0; i < n; i++) {
    a[3 * i] = sin(0.001 * i), a[3 * i + 1] = cos(0.002 * i), a[3 * i + 2] = 0.5;
    b[3 * i] = cos(0.003 * i), b[3 * i + 1] = 0.25, b[3 * i + 2] = sin(0.0007 * i);
  }
  for (long step = 0; step < steps; step++) {
    double total = 0.0;
    for (int64_t i = 0; i < n; i++)
      total += a[3 * i] * b[3 * i] + a[3 * i + 1] * b[3 * i + 1] + a[3 * i + 2] * b[3 * i + 2];
    double align = total / n;
#pragma omp parallel for schedule(static)
    for (int64_t s = 0; s < 3 * n; s++) {
      double was = a[s];
      a[s] = was - rate * align * b[s];
      b[s] = b[s] + rate * align * was;
    }
  }
  double first = 0.0, last = 0.0;
  for (int64_t i = 0; i < n; i++) first += a[3 * i];
  for (int64_t i = 0; i < n; i++) last += b[3 * i + 2];
  printf("%.17g\n", first + last);
}

static void warm_share(long steps) {
  enum { n = 100000 };
  double* u = grid(n);
  for (int64_t i = 0; i < n; i++) u[i] = 0.5 + 0.5 * sin(0.013 * i) * cos(0.0021 * i);
  for (long step = 0; step < steps; step++) {
    double total = 0.0;
    int64_t count = 0;
    for (int64_t i = 0; i < n; i++)
      if (u[i] > 0.6) total += u[i], count++;
    double hot = total / count;
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) u[i] = u[i] > 0.6 ? u[i] + 0.1 * (hot - u[i]) : u[i] + 0.0001;
  }
  printf("%.17g\n", sum(u, n));
}

static void spread_ends(long steps) {
  enum { n = 100000 };
  double* u = grid(n);
  for (int64_t i = 0; i < n; i++) u[i] = sin(0.37 * i) * cos(0.011 * i);
  for (long step = 0; step < steps; step++) {
    double top = -INFINITY, low = INFINITY;
#pragma omp parallel for schedule(static) reduction(max : top) reduction(min : low)
    for (int64_t i = 0; i < n; i++) top = fmax(top, u[i]), low = fmin(low, u[i]);
    int64_t at_top = n;
#pragma omp parallel for schedule(static) reduction(min : at_top)
    for (int64_t i = 0; i < n; i++)
      if (u[i] == top && i < at_top) at_top = i;
    double middle = 0.5 * (top + low);
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) u[i] = i == at_top ? middle : u[i] + 0.00001 * (middle - u[i]);
  }
  printf("%.17g\n", sum(u, n));
}

static void close_pairs(long steps) {
  enum { n = 400 };
  double* x = grid(n);
  for (int64_t i = 0; i < n; i++) x[i] = 10.0 * sin(0.7 * i);
  double drag = 0.0;
  for (long step = 0; step < steps; step++) {
    int64_t close = 0;
#pragma omp parallel for schedule(dynamic, 8) reduction(+ : close)
    for (int64_t i = 0; i < n; i++)
      for (int64_t j = i + 1; j < n; j++) close += fabs(x[i] - x[j]) < 0.1;
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) x[i] = x[i] + 0.001 * cos(0.3 * i) / (1.0 + 0.001 * close);
    drag = drag + 1.0 * close;
  }
  printf("%.17g\n", sum(x, n) + drag);
}

static void binned(long steps) {
  enum { n = 20000, bins = 16 };
  double* u = grid(n);
  for (int64_t i = 0; i < n; i++) u[i] = 0.5 + 0.49 * sin(0.37 * i) * cos(0.0011 * i);
  for (long step = 0; step < steps; step++) {
    int64_t counts[bins] = {0};
    for (int k = 0; k < bins; k++) {
      double lo = 1.0 * k / bins, hi = 1.0 * (k + 1) / bins;
      int64_t count = 0;
#pragma omp parallel for schedule(static) reduction(+ : count)
      for (int64_t i = 0; i < n; i++) count += u[i] >= lo && u[i] < hi;
      counts[k] = count;
    }
    int fullest = 0;
    for (int k = 1; k < bins; k++)
      if (counts[k] > counts[fullest]) fullest = k;
    double goal = (fullest + 0.5) / bins;
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) u[i] = u[i] + 0.001 * (goal - u[i]);
  }
  printf("%.17g\n", sum(u, n));
}

static void sand_count(long steps) {
  enum { n = 256 };
  int64_t* h = ints(n * n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) h[i * n + j] = (i * 31 + j * 17) % 23;
  for (long step = 0; step < steps; step++) {
    int64_t tall = 0, above = 0;
#pragma omp parallel for schedule(static) reduction(+ : tall, above)
    for (int64_t s = 0; s < n * n; s++)
      if (h[s] > 20) tall++, above += h[s] - 20;
    int64_t lift = 1 + tall % 2;
#pragma omp parallel for schedule(static)
    for (int64_t s = 0; s < n * n; s++) h[s] = h[s] > 20 ? (h[s] + above) % 7 : h[s] + lift;
  }
  printf("%lld\n", (long long)total_of(h, n * n));
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  if (!strcmp(argv[1], "mat_flow"))
    mat_flow(steps);
  else if (!strcmp(argv[1], "damped_turn"))
    damped_turn(steps);
  else if (!strcmp(argv[1], "rk4_lorenz"))
    rk4_lorenz(steps);
  else if (!strcmp(argv[1], "rocket"))
    rocket(steps);
  else if (!strcmp(argv[1], "implicit"))
    implicit(steps);
  else if (!strcmp(argv[1], "box_ball"))
    box_ball(steps);
  else if (!strcmp(argv[1], "near_pull"))
    near_pull(steps);
  else if (!strcmp(argv[1], "flock_list"))
    flock_list(steps);
  else if (!strcmp(argv[1], "aligned_fields"))
    aligned_fields(steps);
  else if (!strcmp(argv[1], "warm_share"))
    warm_share(steps);
  else if (!strcmp(argv[1], "spread_ends"))
    spread_ends(steps);
  else if (!strcmp(argv[1], "close_pairs"))
    close_pairs(steps);
  else if (!strcmp(argv[1], "binned"))
    binned(steps);
  else if (!strcmp(argv[1], "sand_count"))
    sand_count(steps);
  else
    return 2;
  return 0;
}
