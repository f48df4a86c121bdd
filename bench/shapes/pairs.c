/* The pull on each body of the others, as shapes_bench walks them beside their masses or skips
   some of them by a test of the distance, written by hand: `pairs NAME STEPS` takes so many
   steps and prints the sum of the squared velocities. Built with OpenMP, the bodies whose pull is
   summed are shared out; the tests skip few pairs, so each body costs about the same. */

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { most = 2048 };
static int n;
static double x[most], y[most], z[most], vx[most], vy[most], vz[most], mass[most];
static double ax[most], ay[most], az[most];

static double kinetic(void) {
  double total = 0;
  for (int i = 0; i < n; i++) total += vx[i] * vx[i] + vy[i] * vy[i] + vz[i] * vz[i];
  return total;
}

/* The pull of the bench's gravity, the mass over the cube of the softened distance. */
static void cube_accelerate(double soft) {
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; i++) {
    double sx = 0, sy = 0, sz = 0;
    for (int j = 0; j < n; j++) {
      double dx = x[j] - x[i], dy = y[j] - y[i], dz = z[j] - z[i];
      double r = sqrt(dx * dx + dy * dy + dz * dz + soft);
      double scale = mass[j] / (r * r * r);
      sx += dx * scale, sy += dy * scale, sz += dz * scale;
    }
    ax[i] = sx, ay[i] = sy, az[i] = sz;
  }
}

/* Each body moves with its old velocity, which then takes the kick. */
static void kick_and_drift(long steps, double dt) {
  for (long s = 0; s < steps; s++) {
    cube_accelerate(0.01);
    for (int i = 0; i < n; i++) {
      x[i] += dt * vx[i], y[i] += dt * vy[i], z[i] += dt * vz[i];
      vx[i] += dt * ax[i], vy[i] += dt * ay[i], vz[i] += dt * az[i];
    }
  }
}

/* 256 bodies of masses that rise and fall along a ring. */
static double ring(long steps) {
  n = 256;
  for (int i = 0; i < n; i++) {
    x[i] = cos(0.2 * i), y[i] = sin(0.2 * i), z[i] = 0.01 * i;
    vx[i] = vy[i] = vz[i] = 0;
    mass[i] = 1.0 + 0.5 * cos(0.3 * i);
  }
  kick_and_drift(steps, 0.001);
  return kinetic();
}

/* The pull in the plane, the mass over the cube of the softened distance, from every body. */
static void plane_soft_accelerate(double soft) {
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; i++) {
    double sx = 0, sy = 0;
    for (int j = 0; j < n; j++) {
      double dx = x[j] - x[i], dy = y[j] - y[i];
      double r = sqrt(dx * dx + dy * dy + soft);
      double scale = mass[j] / (r * r * r);
      sx += dx * scale, sy += dy * scale;
    }
    ax[i] = sx, ay[i] = sy;
  }
}

/* The same in the plane. */
static void plane_kick_and_drift(long steps, double dt) {
  for (long s = 0; s < steps; s++) {
    plane_soft_accelerate(0.01);
    for (int i = 0; i < n; i++) {
      x[i] += dt * vx[i], y[i] += dt * vy[i];
      vx[i] += dt * ax[i], vy[i] += dt * ay[i];
    }
  }
}

/* 1024 bodies of a swarm in a square. */
static double swarm(long steps) {
  n = 1024;
  for (int i = 0; i < n; i++) {
    x[i] = sin(1.3 * i), y[i] = cos(2.9 * i + 0.5), z[i] = 0;
    vx[i] = vy[i] = vz[i] = 0;
    mass[i] = 0.5 + 0.25 * sin(0.7 * i);
  }
  plane_kick_and_drift(steps, 0.001);
  return kinetic();
}

/* 2048 bodies on two arms, of masses that fall along them. */
static double columns(long steps) {
  n = 2048;
  for (int i = 0; i < n; i++) {
    double arm = i % 2 == 0 ? 1.0 : -1.0;
    x[i] = arm * (0.5 + 0.001 * i) * cos(0.002 * i);
    y[i] = arm * (0.5 + 0.001 * i) * sin(0.002 * i), z[i] = 0;
    vx[i] = vy[i] = vz[i] = 0;
    mass[i] = 1.0 / (1.0 + 0.001 * i);
  }
  plane_kick_and_drift(steps, 0.001);
  return kinetic();
}

/* The pull in the plane from the bodies within a reach of each. */
static void reach_accelerate(double soft, double reach) {
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; i++) {
    double sx = 0, sy = 0;
    for (int j = 0; j < n; j++) {
      double dx = x[j] - x[i], dy = y[j] - y[i];
      double r2 = dx * dx + dy * dy + soft;
      if (r2 < reach) {
        double scale = mass[j] / (r2 * sqrt(r2));
        sx += dx * scale, sy += dy * scale;
      }
    }
    ax[i] = sx, ay[i] = sy;
  }
}

/* 1024 bodies of a disc, on a sunflower's spiral. */
static double reach(long steps) {
  n = 1024;
  const double dt = 0.001;
  for (int i = 0; i < n; i++) {
    double r = sqrt(1.0 * i / n);
    x[i] = r * cos(2.4 * i), y[i] = r * sin(2.4 * i), z[i] = 0;
    vx[i] = vy[i] = vz[i] = 0;
    mass[i] = 1.0 + 0.5 * sin(0.3 * i);
  }
  for (long s = 0; s < steps; s++) {
    reach_accelerate(0.01, 2.25);
    for (int i = 0; i < n; i++) {
      x[i] += dt * vx[i], y[i] += dt * vy[i];
      vx[i] += dt * ax[i], vy[i] += dt * ay[i];
    }
  }
  return kinetic();
}

/* The pull of the bodies apart from each, unsoftened: three divisions a pair. */
static void apart_accelerate(void) {
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; i++) {
    double sx = 0, sy = 0, sz = 0;
    for (int j = 0; j < n; j++) {
      double dx = x[j] - x[i], dy = y[j] - y[i], dz = z[j] - z[i];
      double r2 = dx * dx + dy * dy + dz * dz;
      if (r2 > 0.0) {
        double cube = r2 * sqrt(r2);
        sx += dx / cube, sy += dy / cube, sz += dz / cube;
      }
    }
    ax[i] = sx, ay[i] = sy, az[i] = sz;
  }
}

/* 1024 bodies in a ball. */
static double apart(long steps) {
  n = 1024;
  const double dt = 0.0001;
  for (int i = 0; i < n; i++) {
    x[i] = sin(1.1 * i), y[i] = sin(2.3 * i + 1.0), z[i] = sin(3.7 * i + 2.0);
    vx[i] = vy[i] = vz[i] = 0;
  }
  for (long s = 0; s < steps; s++) {
    apart_accelerate();
    for (int i = 0; i < n; i++) {
      x[i] += dt * vx[i], y[i] += dt * vy[i], z[i] += dt * vz[i];
      vx[i] += dt * ax[i], vy[i] += dt * ay[i], vz[i] += dt * az[i];
    }
  }
  return kinetic();
}

/* The pull in the plane from the bodies outside a core round each: two divisions a pair. */
static void shell_accelerate(double soft, double core) {
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; i++) {
    double sx = 0, sy = 0;
    for (int j = 0; j < n; j++) {
      double dx = x[j] - x[i], dy = y[j] - y[i];
      double r2 = dx * dx + dy * dy + soft;
      if (!(r2 < core)) {
        double cube = r2 * sqrt(r2);
        sx += dx / cube, sy += dy / cube;
      }
    }
    ax[i] = sx, ay[i] = sy;
  }
}

/* 2048 bodies on a spiral. */
static double shell(long steps) {
  n = 2048;
  const double dt = 0.001;
  for (int i = 0; i < n; i++) {
    double r = 0.2 + 0.001 * i;
    x[i] = r * cos(0.05 * i), y[i] = r * sin(0.05 * i), z[i] = 0;
    vx[i] = vy[i] = vz[i] = 0;
  }
  for (long s = 0; s < steps; s++) {
    shell_accelerate(0.01, 0.02);
    for (int i = 0; i < n; i++) {
      x[i] += dt * vx[i], y[i] += dt * vy[i];
      vx[i] += dt * ax[i], vy[i] += dt * ay[i];
    }
  }
  return kinetic();
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  static const struct {
    const char* name;
    double (*run)(long);
  } problems[] = {{"ring", ring},   {"swarm", swarm}, {"columns", columns},
                  {"reach", reach}, {"apart", apart}, {"shell", shell}};
  for (size_t p = 0; p < sizeof problems / sizeof *problems; p++) {
    if (strcmp(argv[1], problems[p].name)) continue;
    printf("%.17g\n", problems[p].run(steps));
    return 0;
  }
  return 2;
}
