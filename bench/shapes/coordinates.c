/* The stencils of shapes_bench whose step works out Int arithmetic of the site's coordinates,
   written by hand: `coordinates NAME STEPS` takes so many steps and prints the sum that the
   document's `main` gives. The arithmetic of a row's coordinate is worked out once a row, the wrap
   of the torus for the two edge columns, so that the loop over the middle of a row vectorises;
   built with OpenMP, the rows of each step are shared out. */

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "peer.h"

/* Heat on a torus, a disc of it held warm. */
enum { heater_h = 300, heater_w = 420 };

static void heater_row(const double* restrict up, const double* restrict row,
                       const double* restrict down, double* restrict out, int64_t i) {
  int64_t across = (i - 150) * (i - 150);
#define HEATER_AT(left, j, right)                                                          \
  out[j] = across + ((j) - 200) * ((j) - 200) < 900                                        \
               ? 1.0                                                                       \
               : row[j] + 0.2 * (up[j] + down[j] + row[left] + row[right] - 4.0 * row[j])
  HEATER_AT(heater_w - 1, 0, 1);
  for (int64_t j = 1; j < heater_w - 1; j++) HEATER_AT(j - 1, j, j + 1);
  HEATER_AT(heater_w - 2, heater_w - 1, 0);
#undef HEATER_AT
}

static double heater(long steps) {
  double *u = grid(heater_h * heater_w), *next = grid(heater_h * heater_w);
  memset(u, 0, heater_h * heater_w * sizeof(double));
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < heater_h; i++)
      heater_row(u + (i == 0 ? heater_h - 1 : i - 1) * heater_w, u + i * heater_w,
                 u + (i == heater_h - 1 ? 0 : i + 1) * heater_w, next + i * heater_w, i);
    swap(&u, &next);
  }
  return sum(u, heater_h * heater_w);
}

/* A field on a torus smoothed by the mean of its window, pulled back toward a pattern of the
   coordinates that each step works out. */
enum { smooth_h = 384, smooth_w = 640 };

static inline double pattern(int64_t i, int64_t j) {
  return (i * i * 31 + j * j * 17 + i * j) % 7 < 3 ? 1.0 : 0.0;
}

static void smooth_row(const double* restrict up, const double* restrict row,
                       const double* restrict down, double* restrict out, int64_t i) {
#define SMOOTH_AT(left, j, right)                                                                \
  out[j] = 0.9 * ((up[left] + up[j] + up[right] + row[left] + row[j] + row[right] + down[left] + \
                   down[j] + down[right]) /                                                      \
                  9.0) +                                                                         \
           0.1 * pattern(i, j)
  SMOOTH_AT(smooth_w - 1, 0, 1);
  for (int64_t j = 1; j < smooth_w - 1; j++) SMOOTH_AT(j - 1, j, j + 1);
  SMOOTH_AT(smooth_w - 2, smooth_w - 1, 0);
#undef SMOOTH_AT
}

static double smooth_seed(long steps) {
  double *f = grid(smooth_h * smooth_w), *next = grid(smooth_h * smooth_w);
  for (int64_t i = 0; i < smooth_h; i++)
    for (int64_t j = 0; j < smooth_w; j++) f[i * smooth_w + j] = pattern(i, j);
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < smooth_h; i++)
      smooth_row(f + (i == 0 ? smooth_h - 1 : i - 1) * smooth_w, f + i * smooth_w,
                 f + (i == smooth_h - 1 ? 0 : i + 1) * smooth_w, next + i * smooth_w, i);
    swap(&f, &next);
  }
  return sum(f, smooth_h * smooth_w);
}

/* Waves on a rod, a source swinging near its middle; both fields read the step before. */
enum { rod_n = 30000 };

static double ripple_source(long steps) {
  double *u = grid(rod_n), *v = grid(rod_n), *next_u = grid(rod_n), *next_v = grid(rod_n);
  memset(u, 0, rod_n * sizeof(double));
  memset(v, 0, rod_n * sizeof(double));
  for (long t = 0; t < steps; t++) {
    double swing = sin(0.01 * t);
    next_u[0] = next_u[rod_n - 1] = next_v[0] = next_v[rod_n - 1] = 0.0;
#pragma omp parallel for schedule(static)
    for (int64_t i = 1; i < rod_n - 1; i++) {
      next_u[i] = (i - 15000) * (i - 15000) < 2500 ? swing : u[i] + v[i];
      next_v[i] = v[i] + 0.25 * (u[i - 1] - 2.0 * u[i] + u[i + 1]);
    }
    swap(&u, &next_u);
    swap(&v, &next_v);
  }
  return sum(u, rod_n) + sum(v, rod_n);
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  static const struct {
    const char* name;
    double (*run)(long);
  } problems[] = {{"heater", heater}, {"smooth_seed", smooth_seed}, {"ripple_source", ripple_source}};
  for (size_t p = 0; p < sizeof problems / sizeof *problems; p++) {
    if (strcmp(argv[1], problems[p].name)) continue;
    printf("%.17g\n", problems[p].run(steps));
    return 0;
  }
  return 2;
}
