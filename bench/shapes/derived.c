/* The derived fields of shapes_bench, written by hand: `derived NAME STEPS` sows its state, as
   the first of its steps, takes the rest and prints a sum. Each step fills the derived field in
   one shared loop and then reads it in another; the wrap of a torus or a loop is taken apart at
   its edges, so that the inner loops hold no division. Built with OpenMP, the outer loop of each
   is shared out. */

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void* grid(size_t bytes) {
  void* start = aligned_alloc(64, (bytes + 63) / 64 * 64);
  if (!start) exit(1);
  return start;
}

static void flux(long steps) {
  enum { n = 200000 };
  const double dt = 0.1;
  double *u = grid(n * sizeof(double)), *next = grid(n * sizeof(double));
  double* across = grid((n + 1) * sizeof(double));
  for (int64_t i = 0; i < n; i++) u[i] = llabs(i - n / 2) < 1000 ? 1.0 : 0.0;
  across[0] = across[n] = 0.0;
  for (long step = 1; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 1; i < n; i++) {
      double mean = u[i - 1] + u[i];
      across[i] = (0.5 + 0.5 * mean * mean) * (u[i - 1] - u[i]);
    }
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) next[i] = u[i] + dt * (across[i] - across[i + 1]);
    double* held = u;
    u = next;
    next = held;
  }
  double total = 0, most = u[0];
  for (int64_t i = 0; i < n; i++) {
    total += u[i];
    most = fmax(most, u[i]);
  }
  printf("%.17g %.17g\n", total, most);
}

typedef struct {
  double x, y, z;
} vector;

/* The tension of the spring from bead `here` to bead `there`. */
static inline vector pull(const vector* p, int64_t here, int64_t there, double rest) {
  vector d = {p[there].x - p[here].x, p[there].y - p[here].y, p[there].z - p[here].z};
  double by = 1.0 - rest / sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  return (vector){d.x * by, d.y * by, d.z * by};
}

static void beads(long steps) {
  enum { n = 100000 };
  const double dt = 0.01, rest = 0.00005;
  vector *p = grid(n * sizeof(vector)), *v = grid(n * sizeof(vector));
  vector* tension = grid(n * sizeof(vector));
  for (int64_t i = 0; i < n; i++) {
    p[i] = (vector){cos(0.0000628 * i), sin(0.0000628 * i), 0.1 * sin(0.0005 * i)};
    v[i] = (vector){0.0, 0.0, 0.0};
  }
  for (long step = 1; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n - 1; i++) tension[i] = pull(p, i, i + 1, rest);
    tension[n - 1] = pull(p, n - 1, 0, rest);
    /* Both writes read the positions and velocities from before the step. */
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      vector before = tension[i == 0 ? n - 1 : i - 1];
      p[i] = (vector){p[i].x + dt * v[i].x, p[i].y + dt * v[i].y, p[i].z + dt * v[i].z};
      v[i] =
          (vector){v[i].x + dt * (tension[i].x - before.x), v[i].y + dt * (tension[i].y - before.y),
                   v[i].z + dt * (tension[i].z - before.z)};
    }
  }
  double total = 0;
  for (int64_t i = 0; i < n; i++) total += v[i].x * v[i].x + v[i].y * v[i].y + v[i].z * v[i].z;
  printf("%.17g\n", total);
}

static void sharpen(long steps) {
  enum { n = 1024 };
  double *u = grid(n * n * sizeof(double)), *next = grid(n * n * sizeof(double));
  double* blurred = grid(n * n * sizeof(double));
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) u[i * n + j] = (i * i * 31 + j * j * 17 + i * j) % 7 < 3;
  for (long step = 1; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      const double *up = u + (i == 0 ? n - 1 : i - 1) * n, *row = u + i * n;
      const double* down = u + (i == n - 1 ? 0 : i + 1) * n;
      double* out = blurred + i * n;
#define BLUR(j, left, right) (up[j] + down[j] + row[left] + row[right] + row[j]) / 5.0
      out[0] = BLUR(0, n - 1, 1);
      for (int64_t j = 1; j < n - 1; j++) out[j] = BLUR(j, j - 1, j + 1);
      out[n - 1] = BLUR(n - 1, n - 2, 0);
    }
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      const double *up = blurred + (i == 0 ? n - 1 : i - 1) * n, *row = blurred + i * n;
      const double* down = blurred + (i == n - 1 ? 0 : i + 1) * n;
      double* out = next + i * n;
#define SHARPEN(j, left, right) \
  (2.0 * row[j] - 0.25 * (up[j] + down[j] + row[left] + row[right]) > 0.5 ? 1.0 : 0.0)
      out[0] = SHARPEN(0, n - 1, 1);
      for (int64_t j = 1; j < n - 1; j++) out[j] = SHARPEN(j, j - 1, j + 1);
      out[n - 1] = SHARPEN(n - 1, n - 2, 0);
    }
    double* held = u;
    u = next;
    next = held;
  }
  double total = 0;
  for (int64_t s = 0; s < n * n; s++) total += u[s];
  printf("%.17g\n", total);
}

/* The Laplacian is filled once a step, and both fields read it. */
static void damped(long steps) {
  enum { n = 512 };
  const double dt = 0.1;
  double *h = grid(n * n * sizeof(double)), *v = grid(n * n * sizeof(double));
  double *nh = grid(n * n * sizeof(double)), *nv = grid(n * n * sizeof(double));
  double* lap = grid(n * n * sizeof(double));
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) {
      h[i * n + j] = exp(-0.002 * (double)((i - 256) * (i - 256) + (j - 200) * (j - 200)));
      v[i * n + j] = 0.0;
    }
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      const double *up = h + (i == 0 ? n - 1 : i - 1) * n, *row = h + i * n;
      const double* down = h + (i == n - 1 ? 0 : i + 1) * n;
      double* out = lap + i * n;
#define LAPLACIAN(j, left, right) up[j] + down[j] + row[left] + row[right] - 4.0 * row[j]
      out[0] = LAPLACIAN(0, n - 1, 1);
      for (int64_t j = 1; j < n - 1; j++) out[j] = LAPLACIAN(j, j - 1, j + 1);
      out[n - 1] = LAPLACIAN(n - 1, n - 2, 0);
    }
#pragma omp parallel for schedule(static)
    for (int64_t s = 0; s < n * n; s++) {
      nh[s] = h[s] + dt * v[s] + 0.5 * dt * dt * lap[s];
      nv[s] = 0.999 * v[s] + dt * lap[s];
    }
    double* held = h;
    h = nh;
    nh = held;
    held = v;
    v = nv;
    nv = held;
  }
  double height = 0, speed = 0;
  for (int64_t s = 0; s < n * n; s++) height += h[s];
  for (int64_t s = 0; s < n * n; s++) speed += v[s];
  printf("%.17g\n", height + speed);
}

/* The slope, then the flux of the slope, then the step, each a loop of its own. */
static void slopes(long steps) {
  enum { n = 200000 };
  const double dt = 0.2;
  double *u = grid(n * sizeof(double)), *next = grid(n * sizeof(double));
  double *slope = grid((n - 1) * sizeof(double)), *across = grid((n + 1) * sizeof(double));
  for (int64_t i = 0; i < n; i++) u[i] = llabs(i - n / 2) < 2000 ? 1.0 : 0.1 * sin(0.001 * i);
  across[0] = across[n] = 0.0;
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n - 1; i++) slope[i] = u[i + 1] - u[i];
#pragma omp parallel for schedule(static)
    for (int64_t i = 1; i < n; i++)
      across[i] = slope[i - 1] / (1.0 + 10.0 * slope[i - 1] * slope[i - 1]);
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) next[i] = u[i] + dt * (across[i + 1] - across[i]);
    double* held = u;
    u = next;
    next = held;
  }
  double total = 0, most = u[0];
  for (int64_t i = 0; i < n; i++) {
    total += u[i];
    most = fmax(most, u[i]);
  }
  printf("%.17g %.17g\n", total, most);
}

/* Two chemicals in updates of their own: a step is one of the two, in turn, and the second reads
   the first as the first left it. */
static void turns(long steps) {
  enum { n = 256 };
  const double feed = 0.037, kill = 0.06;
  double *a = grid(n * n * sizeof(double)), *b = grid(n * n * sizeof(double));
  double *next = grid(n * n * sizeof(double));
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) {
      a[i * n + j] = 1.0;
      b[i * n + j] = llabs(i - n / 2) < 10 && llabs(j - n / 2) < 10 ? 0.25 : 0.0;
    }
  for (long step = 0; step < steps; step++) {
    const double* own = step % 2 == 0 ? a : b;
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      int64_t up = (i == 0 ? n - 1 : i - 1) * n, row = i * n, down = (i == n - 1 ? 0 : i + 1) * n;
#define TURN(j, left, right)                                                                  \
  {                                                                                          \
    double here = a[row + (j)], there = b[row + (j)];                                        \
    double lap = own[up + (j)] + own[down + (j)] + own[row + (left)] + own[row + (right)] -  \
                 4.0 * own[row + (j)];                                                       \
    next[row + (j)] = step % 2 == 0                                                          \
                          ? here + 0.2 * lap - here * there * there + feed * (1.0 - here)    \
                          : there + 0.1 * lap + here * there * there - (feed + kill) * there; \
  }
      TURN(0, n - 1, 1)
      for (int64_t j = 1; j < n - 1; j++) TURN(j, j - 1, j + 1)
      TURN(n - 1, n - 2, 0)
    }
    double** written = step % 2 == 0 ? &a : &b;
    double* held = *written;
    *written = next;
    next = held;
  }
  double first = 0, second = 0;
  for (int64_t s = 0; s < n * n; s++) first += a[s];
  for (int64_t s = 0; s < n * n; s++) second += b[s];
  printf("%.17g\n", first + second);
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  if (!strcmp(argv[1], "flux"))
    flux(steps);
  else if (!strcmp(argv[1], "beads"))
    beads(steps);
  else if (!strcmp(argv[1], "sharpen"))
    sharpen(steps);
  else if (!strcmp(argv[1], "damped"))
    damped(steps);
  else if (!strcmp(argv[1], "slopes"))
    slopes(steps);
  else if (!strcmp(argv[1], "turns"))
    turns(steps);
  else
    return 2;
  return 0;
}
