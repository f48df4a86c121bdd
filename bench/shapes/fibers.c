/* Fields of other fibers written as a newcomer writes them, by hand: `fibers NAME STEPS` takes so
   many steps and prints what the document's `main` does. Matrices, colours and vectors are held
   as planes of their components, so that the loops vectorise; a ring's or a torus's wrap is worked
   out apart from its middle. Built with OpenMP, each step is shared out. */

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "peer.h"

/* A ring of 2 × 2 rotations, each turned by its own small turn and drawn toward its neighbours.
   Each matrix is held as its four entries side by side, row by row. */
static void dials(long steps) {
  enum { n = 100000 };
  double *r = grid(4 * n), *next = grid(4 * n), *spin = grid(4 * n);
  for (int64_t i = 0; i < n; i++) {
    double a = 0.001 * (double)i, s = 0.0001 * (double)(i % 7);
    double* m = r + 4 * i;
    double* t = spin + 4 * i;
    m[0] = cos(a), m[1] = -sin(a), m[2] = sin(a), m[3] = cos(a);
    t[0] = cos(s), t[1] = -sin(s), t[2] = sin(s), t[3] = cos(s);
  }
  for (long step = 0; step < steps; step++) {
#define SITE(i, l, h)                                                                       \
  do {                                                                                      \
    const double *m = r + 4 * (i), *t = spin + 4 * (i), *a = r + 4 * (l), *b = r + 4 * (h); \
    double* o = next + 4 * (i);                                                             \
    o[0] = 0.9 * (m[0] * t[0] + m[1] * t[2]) + 0.05 * (a[0] + b[0]);                        \
    o[1] = 0.9 * (m[0] * t[1] + m[1] * t[3]) + 0.05 * (a[1] + b[1]);                        \
    o[2] = 0.9 * (m[2] * t[0] + m[3] * t[2]) + 0.05 * (a[2] + b[2]);                        \
    o[3] = 0.9 * (m[2] * t[1] + m[3] * t[3]) + 0.05 * (a[3] + b[3]);                        \
  } while (0)
    SITE(0, n - 1, 1);
#pragma omp parallel for schedule(static)
    for (int64_t i = 1; i < n - 1; i++) SITE(i, i - 1, i + 1);
    SITE(n - 1, n - 2, 0);
#undef SITE
    swap(&r, &next);
  }
  double total = 0.0;
  for (int64_t i = 0; i < n; i++) total += r[4 * i] + r[4 * i + 2];
  printf("%.17g\n", total);
}

/* The published OKLab matrices, in the order of operations that the language takes. */
static inline void to_oklab(double r, double g, double b, double* l, double* a, double* z) {
  double lc = cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  double mc = cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  double sc = cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  *l = 0.2104542553 * lc + 0.7936177850 * mc + -0.0040720468 * sc;
  *a = 1.9779984951 * lc + -2.4285922050 * mc + 0.4505937099 * sc;
  *z = 0.0259040371 * lc + 0.7827717662 * mc + -0.8086757660 * sc;
}

static inline void from_oklab(double l, double a, double z, double* r, double* g, double* b) {
  double lc = 1 * l + 0.3963377774 * a + 0.2158037573 * z;
  double mc = 1 * l + -0.1055613458 * a + -0.0638541728 * z;
  double sc = 1 * l + -0.0894841775 * a + -1.2914855480 * z;
  lc = lc * lc * lc, mc = mc * mc * mc, sc = sc * sc * sc;
  *r = 4.0767416621 * lc + -3.3077115913 * mc + 0.2309699292 * sc;
  *g = -1.2684380046 * lc + 2.6097574011 * mc + -0.3413193965 * sc;
  *b = -0.0041960863 * lc + -0.7034186147 * mc + 1.7076147010 * sc;
}

/* The blend of two linear colours a fraction t of the way, on a straight line in OKLab. */
static inline void blend(const double p[3], const double q[3], double t, double out[3]) {
  double pl, pa, pz, ql, qa, qz;
  to_oklab(p[0], p[1], p[2], &pl, &pa, &pz);
  to_oklab(q[0], q[1], q[2], &ql, &qa, &qz);
  from_oklab(pl + (ql - pl) * t, pa + (qa - pa) * t, pz + (qz - pz) * t, &out[0], &out[1], &out[2]);
}

/* The sRGB transfer function and its inverse, by which `rgb` takes its channels and `r of` reads
   them back. */
static inline double to_linear(double channel) {
  return channel <= 0.04045 ? channel / 12.92 : pow((channel + 0.055) / 1.055, 2.4);
}

static inline double to_srgb(double linear) {
  return linear <= 0.0031308 ? 12.92 * linear : 1.055 * pow(linear, 1 / 2.4) - 0.055;
}

/* An image of colours on a torus, each pixel blended toward the blend of those above and below. */
static void tints(long steps) {
  enum { n = 256 };
  double *image = grid(3 * n * n), *next = grid(3 * n * n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) {
      double* c = image + 3 * (i * n + j);
      c[0] = to_linear(0.5 + 0.5 * sin(0.05 * (double)i));
      c[1] = to_linear(0.5 + 0.5 * cos(0.07 * (double)j));
      c[2] = to_linear(0.5 + 0.5 * sin(0.03 * (double)(i + j)));
    }
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      const double* row = image + 3 * i * n;
      const double* above = image + 3 * (i == 0 ? n - 1 : i - 1) * n;
      const double* below = image + 3 * (i == n - 1 ? 0 : i + 1) * n;
      for (int64_t j = 0; j < n; j++) {
        double between[3];
        blend(above + 3 * j, below + 3 * j, 0.5, between);
        blend(row + 3 * j, between, 0.25, next + 3 * (i * n + j));
      }
    }
    swap(&image, &next);
  }
  double total = 0.0;
  for (int64_t s = 0; s < 3 * n * n; s++) total += to_srgb(image[s]);
  printf("%.17g\n", total);
}

/* Steps particles `begin` to `end`: each next speed, reflected in the normal where the next place
   would leave the arena heading out, and each place by the speed before. The planes never overlap.
 */
static inline void arena_sites(double* restrict px, double* restrict py, const double* restrict vx,
                               const double* restrict vy, double* restrict wx, double* restrict wy,
                               double dt, int64_t begin, int64_t end) {
  for (int64_t i = begin; i < end; i++) {
    double qx = px[i] + dt * vx[i], qy = py[i] + dt * vy[i];
    double qq = qx * qx + qy * qy, vq = vx[i] * qx + vy[i] * qy;
    double k = 2.0 * vq / qq;
    int out = qq > 1.0 && vq > 0.0;
    wx[i] = out ? vx[i] - k * qx : vx[i];
    wy[i] = out ? vy[i] - k * qy : vy[i];
    px[i] = qx, py[i] = qy;
  }
}

/* Particles in a round arena, each speed reflected in the normal where it would leave heading out.
 */
static void arena(long steps) {
  enum { n = 20000, block = 2048 };
  const double dt = 0.001;
  double *px = grid(n), *py = grid(n), *vx = grid(n), *vy = grid(n), *wx = grid(n), *wy = grid(n);
  for (int64_t i = 0; i < n; i++) {
    px[i] = 0.5 * cos(1.3 * (double)i), py[i] = 0.5 * sin(1.7 * (double)i);
    vx[i] = cos(2.1 * (double)i), vy[i] = sin(3.7 * (double)i);
  }
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t begin = 0; begin < n; begin += block)
      arena_sites(px, py, vx, vy, wx, wy, dt, begin, begin + block < n ? begin + block : n);
    swap(&vx, &wx);
    swap(&vy, &wy);
  }
  double total = 0.0;
  for (int64_t i = 0; i < n; i++) total += px[i] + py[i];
  printf("%.17g\n", total);
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  if (!strcmp(argv[1], "dials"))
    dials(steps);
  else if (!strcmp(argv[1], "tints"))
    tints(steps);
  else if (!strcmp(argv[1], "arena"))
    arena(steps);
  else
    return 2;
  return 0;
}
