/* The gravity of shapes_bench, and the pulls of near bodies alone, written by hand: `gravity NAME
   STEPS` takes so many steps of every pair of bodies and prints the sum of the squared velocities.
   Built with OpenMP, the bodies whose pull is summed are shared out, each costing about the same.
   A pull from the bodies within a cutoff branches on it, as one would write it, and skips the
   division and the powers of every pair beyond. */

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
static void kick_and_drift(double dt) {
  for (int i = 0; i < n; i++) {
    x[i] += dt * vx[i], y[i] += dt * vy[i], z[i] += dt * vz[i];
    vx[i] += dt * ax[i], vy[i] += dt * ay[i], vz[i] += dt * az[i];
  }
}

static void step(void) {
  accelerate();
  kick_and_drift(dt);
}

/* Bodies of a lattice of 16 by 8 by 8, spaced by a tenth, jittered. */
static void lattice(void) {
  for (int i = 0; i < n; i++) {
    x[i] = 0.1 * (i % 16) + 0.01 * sin(1.3 * i), y[i] = 0.1 * (i / 16 % 8) + 0.01 * cos(2.9 * i);
    z[i] = 0.1 * (i / 128) + 0.01 * sin(0.7 * i);
    vx[i] = vy[i] = vz[i] = 0.0;
    mass[i] = 1.0 + 0.5 * sin(0.3 * i);
  }
}

/* The pull of the bodies within the cutoff of each, the mass over the cube of the softened
   distance. */
static void cutoff_step(void) {
  const double cut_soft = 0.001, cutoff = 0.0625;
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; i++) {
    double sx = 0, sy = 0, sz = 0;
    for (int j = 0; j < n; j++) {
      double dx = x[j] - x[i], dy = y[j] - y[i], dz = z[j] - z[i];
      double r2 = dx * dx + dy * dy + dz * dz + cut_soft;
      if (r2 < cutoff) {
        double scale = mass[j] / (r2 * sqrt(r2));
        sx += dx * scale, sy += dy * scale, sz += dz * scale;
      }
    }
    ax[i] = sx, ay[i] = sy, az[i] = sz;
  }
  kick_and_drift(dt);
}

/* Particles of a square lattice of 32 by 32 in the plane, spaced by a tenth, jittered. */
static void square(void) {
  for (int i = 0; i < n; i++) {
    x[i] = 0.1 * (i % 32) + 0.01 * sin(1.3 * i), y[i] = 0.1 * (i / 32) + 0.01 * cos(2.9 * i);
    z[i] = 0.0;
    vx[i] = vy[i] = vz[i] = 0.0;
  }
}

/* The push of the twelfth and sixth powers of the distance within the cutoff: two divisions a
   pair. */
static void repulsion_step(void) {
  const double length2 = 0.0064, cutoff = 0.04;
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; i++) {
    double sx = 0, sy = 0;
    for (int j = 0; j < n; j++) {
      double dx = x[i] - x[j], dy = y[i] - y[j];
      double r2 = dx * dx + dy * dy;
      if (r2 < cutoff && r2 > 0.0) {
        double s2 = length2 / r2, s6 = s2 * s2 * s2;
        double scale = 24.0 * s6 * (2.0 * s6 - 1.0) / r2;
        sx += dx * scale, sy += dy * scale;
      }
    }
    ax[i] = sx, ay[i] = sy;
  }
  kick_and_drift(0.0001);
}

/* Walkers of the square lattice, on their ways. */
static void walkers(void) {
  square();
  for (int i = 0; i < n; i++) vx[i] = sin(0.9 * i), vy[i] = cos(1.7 * i);
}

/* Each walker slowed by the count of its neighbours within the radius, each counted by its
   closeness; it moves first with its old velocity. */
static void neighbours_step(void) {
  const double radius = 0.15, walk_dt = 0.01;
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; i++) {
    double count = 0;
    for (int j = 0; j < n; j++) {
      double dx = x[j] - x[i], dy = y[j] - y[i];
      double r2 = dx * dx + dy * dy;
      if (r2 < radius * radius) count += (radius - sqrt(r2)) / radius;
    }
    ax[i] = count;
  }
  for (int i = 0; i < n; i++) {
    x[i] += walk_dt * vx[i], y[i] += walk_dt * vy[i];
    vx[i] /= 1.0 + walk_dt * ax[i], vy[i] /= 1.0 + walk_dt * ax[i];
  }
}

/* Bodies in a ball, at rest, of masses that rise and fall along them. */
static void ball(void) {
  for (int i = 0; i < n; i++) {
    x[i] = sin(1.1 * i), y[i] = sin(2.3 * i + 1.0), z[i] = sin(3.7 * i + 2.0);
    vx[i] = vy[i] = vz[i] = 0.0;
    mass[i] = 1.0 + 0.5 * sin(0.3 * i);
  }
}

/* The pull of body j on body i, added to its sums. */
static void pull_of(int i, int j, double* sx, double* sy, double* sz) {
  const double ball_soft = 0.0001;
  double dx = x[j] - x[i], dy = y[j] - y[i], dz = z[j] - z[i];
  double r2 = dx * dx + dy * dy + dz * dz + ball_soft;
  double scale = mass[j] / (r2 * sqrt(r2));
  *sx += dx * scale, *sy += dy * scale, *sz += dz * scale;
}

/* The pull of every body but the one itself: the rows before it and after it are loops of their
   own, with no test of the pair. */
static void distinct_step(void) {
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; i++) {
    double sx = 0, sy = 0, sz = 0;
    for (int j = 0; j < i; j++) pull_of(i, j, &sx, &sy, &sz);
    for (int j = i + 1; j < n; j++) pull_of(i, j, &sx, &sy, &sz);
    ax[i] = sx, ay[i] = sy, az[i] = sz;
  }
  kick_and_drift(0.0001);
}

/* Bodies of a disc in the plane, at rest. */
static void flat_disc(void) {
  for (int i = 0; i < n; i++) {
    double r = sqrt(1.0 * i / n);
    x[i] = r * cos(2.4 * i), y[i] = r * sin(2.4 * i), z[i] = 0.0;
    vx[i] = vy[i] = vz[i] = 0.0;
  }
}

/* The push of like charges: each row takes the push from the bodies before it and the reaction of
   those after it, each pair's force worked out as the later body's push from the earlier one, so
   that the rows share out with no two threads adding to one body. */
static void reaction_step(void) {
  const double charge_soft = 0.001;
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; i++) {
    double sx = 0, sy = 0;
    for (int j = 0; j < i; j++) {
      double dx = x[i] - x[j], dy = y[i] - y[j];
      double r2 = dx * dx + dy * dy + charge_soft, scale = 1.0 / (r2 * sqrt(r2));
      sx += dx * scale, sy += dy * scale;
    }
    for (int j = i + 1; j < n; j++) {
      double dx = x[j] - x[i], dy = y[j] - y[i];
      double r2 = dx * dx + dy * dy + charge_soft, scale = 1.0 / (r2 * sqrt(r2));
      sx -= dx * scale, sy -= dy * scale;
    }
    ax[i] = sx, ay[i] = sy;
  }
  kick_and_drift(0.00001);
}

static int alive[n];

/* Bodies of a disc in the plane, all alive, thrown about. */
static void thrown_disc(void) {
  for (int i = 0; i < n; i++) {
    double r = sqrt(1.0 * i / n);
    x[i] = r * cos(2.4 * i), y[i] = r * sin(2.4 * i), z[i] = 0.0;
    vx[i] = 0.3 * sin(0.7 * i), vy[i] = 0.3 * cos(1.9 * i), vz[i] = 0.0;
    mass[i] = 1.0 + 0.5 * sin(0.3 * i);
    alive[i] = 1;
  }
}

/* The pull of the living bodies alone; a body that strays past the radius is dead for good. */
static void living_step(void) {
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; i++) {
    double sx = 0, sy = 0;
    for (int j = 0; j < n; j++) {
      if (!alive[j]) continue;
      double dx = x[j] - x[i], dy = y[j] - y[i];
      double r2 = dx * dx + dy * dy + soft, scale = mass[j] / (r2 * sqrt(r2));
      sx += dx * scale, sy += dy * scale;
    }
    ax[i] = sx, ay[i] = sy;
  }
  for (int i = 0; i < n; i++) alive[i] = alive[i] && x[i] * x[i] + y[i] * y[i] < 1.5;
  kick_and_drift(dt);
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  static const struct {
    const char* name;
    void (*start)(void);
    void (*step)(void);
  } problems[] = {{"disc", disc, step},
                  {"clusters", clusters, step},
                  {"star", star, step},
                  {"cutoff", lattice, cutoff_step},
                  {"repulsion", square, repulsion_step},
                  {"neighbours", walkers, neighbours_step},
                  {"distinct", ball, distinct_step},
                  {"reaction", flat_disc, reaction_step},
                  {"living", thrown_disc, living_step}};
  for (size_t p = 0; p < sizeof problems / sizeof *problems; p++) {
    if (strcmp(argv[1], problems[p].name)) continue;
    problems[p].start();
    for (long s = 0; s < steps; s++) problems[p].step();
    double total = 0;
    for (int i = 0; i < n; i++) total += vx[i] * vx[i] + vy[i] * vy[i] + vz[i] * vz[i];
    printf("%.17g\n", total);
    return 0;
  }
  return 2;
}
