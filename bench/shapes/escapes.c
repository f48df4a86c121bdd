/* The escape-time pictures of shapes_bench, written by hand: `escapes NAME STEPS` draws so many
   frames and prints the sum of the last. Rows differ in cost, so built with OpenMP they are
   taken in turn, a few at a time. */

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { n = 512, limit = 200 };

static int64_t picture[n * n];

static int64_t escape(double x, double y, double cx, double cy) {
  int64_t k = 0;
  while (x * x + y * y <= 4.0 && k < limit) {
    double next = x * x - y * y + cx;
    y = 2.0 * x * y + cy;
    x = next;
    k++;
  }
  return k;
}

static int64_t escape_ship(double cx, double cy) {
  double x = 0.0, y = 0.0;
  int64_t k = 0;
  while (x * x + y * y <= 4.0 && k < limit) {
    double next = x * x - y * y + cx;
    y = 2.0 * fabs(x) * fabs(y) + cy;
    x = next;
    k++;
  }
  return k;
}

static void zoom(long t) {
  double scale = 3.0 / (n * (1.0 + 0.01 * t));
#pragma omp parallel for schedule(dynamic, 4)
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++)
      picture[i * n + j] =
          escape(0.0, 0.0, -0.745 + scale * (double)(j - n / 2), 0.1 + scale * (double)(i - n / 2));
}

static void julia(long t) {
  double cx = -0.8 + 0.02 * sin(0.01 * t), cy = 0.156;
#pragma omp parallel for schedule(dynamic, 4)
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++)
      picture[i * n + j] = escape(-1.6 + 3.2 * j / n, -1.2 + 2.4 * i / n, cx, cy);
}

static void ship(long t) {
#pragma omp parallel for schedule(dynamic, 4)
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++)
      picture[i * n + j] = escape_ship(-2.2 + 3.2 * j / n + 0.001 * t, -2.0 + 3.0 * i / n);
}

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  void (*frame)(long) = !strcmp(argv[1], "zoom")    ? zoom
                        : !strcmp(argv[1], "julia") ? julia
                        : !strcmp(argv[1], "ship")  ? ship
                                                    : NULL;
  if (!frame) return 2;
  /* Each frame reads the counter as the step before left it. */
  for (long t = 0; t < steps; t++) frame(t);
  int64_t total = 0;
  for (int64_t s = 0; s < n * n; s++) total += picture[s];
  printf("%lld\n", (long long)total);
  return 0;
}
