/* The escape-time pictures of shapes_bench and the other loops whose cost differs from site to
   site, written by hand: `escapes NAME STEPS` draws so many frames and prints the sum of the last.
   Rows differ in cost, so built with OpenMP they are taken in turn, a few at a time. A count that
   the documents write as a fold over a fixed number of turns, which stands still once it is done,
   leaves its loop there. */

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

static double sum_of_counts(const int64_t *counts, int64_t sites) {
  int64_t total = 0;
  for (int64_t s = 0; s < sites; s++) total += counts[s];
  return (double)total;
}

static double picture_total(void) { return sum_of_counts(picture, n * n); }

/* Counts to a root of z³ − 1 by Newton's method, with the quotient of two complex numbers by
   Smith's rule as the documents take it. */
typedef struct { double re, im; } cx;
static cx times(cx z, cx w) { return (cx){z.re * w.re - z.im * w.im, z.re * w.im + z.im * w.re}; }
static cx over(cx z, cx w) {
  if (fabs(w.re) >= fabs(w.im)) {
    double ratio = w.im / w.re, scale = w.re + w.im * ratio;
    return (cx){(z.re + z.im * ratio) / scale, (z.im - z.re * ratio) / scale};
  }
  double ratio = w.re / w.im, scale = w.re * ratio + w.im;
  return (cx){(z.re * ratio + z.im) / scale, (z.im * ratio - z.re) / scale};
}

enum { newton_n = 256, newton_limit = 64 };
static int64_t newton_picture[newton_n * newton_n];
static int64_t newton_steps(cx z) {
  int64_t k = 0;
  for (;;) {
    cx square = times(z, z), cube = times(square, z);
    if (!(hypot(cube.re - 1.0, cube.im) > 1e-9 && k < newton_limit)) break;
    cx quotient = over((cx){cube.re - 1.0, cube.im}, (cx){3.0 * square.re, 3.0 * square.im});
    z = (cx){z.re - quotient.re, z.im - quotient.im};
    k++;
  }
  return k;
}
static void newton(long t) {
  cx turn = {cos(0.01 * t), sin(0.01 * t)};
#pragma omp parallel for schedule(dynamic, 4)
  for (int64_t i = 0; i < newton_n; i++)
    for (int64_t j = 0; j < newton_n; j++)
      newton_picture[i * newton_n + j] = newton_steps(times(
          turn, (cx){-2.0 + 4.0 * (j + 0.5) / newton_n, -2.0 + 4.0 * (i + 0.5) / newton_n}));
}
static double newton_total(void) { return sum_of_counts(newton_picture, newton_n * newton_n); }

/* The stopping times of a run of integers under the rule of halving the even and taking three
   times the odd and one. */
enum { collatz_n = 16384 };
static int64_t collatz_times[collatz_n];
static void collatz(long t) {
#pragma omp parallel for schedule(dynamic, 64)
  for (int64_t i = 0; i < collatz_n; i++) {
    int64_t x = 1 + collatz_n * t + i, k = 0;
    while (x != 1) {
      x = x % 2 == 0 ? x / 2 : 3 * x + 1;
      k++;
    }
    collatz_times[i] = k;
  }
}
static double collatz_total(void) { return sum_of_counts(collatz_times, collatz_n); }

/* A smooth colour from the count and the size of the point where it escaped. */
enum { smooth_n = 384, smooth_limit = 200 };
static double shade[smooth_n * smooth_n];
static void smooth(long t) {
  double scale = 2.5 / (smooth_n * (1.0 + 0.02 * t));
#pragma omp parallel for schedule(dynamic, 4)
  for (int64_t i = 0; i < smooth_n; i++)
    for (int64_t j = 0; j < smooth_n; j++) {
      double cx = -0.7435 + scale * (double)(j - smooth_n / 2),
             cy = 0.1314 + scale * (double)(i - smooth_n / 2);
      double x = 0.0, y = 0.0;
      int64_t k = 0;
      while (x * x + y * y <= 256.0 && k < smooth_limit) {
        double next = x * x - y * y + cx;
        y = 2.0 * x * y + cy;
        x = next;
        k++;
      }
      shade[i * smooth_n + j] =
          k < smooth_limit ? k + 1.0 - log(0.5 * log(x * x + y * y)) / log(2.0) : 0.0;
    }
}
static double smooth_total(void) {
  double total = 0;
  for (int64_t s = 0; s < smooth_n * smooth_n; s++) total += shade[s];
  return total;
}

/* Each point of a rod drawn toward the mean of the products of the pairs that sum to its place:
   a row as long as its place. */
enum { triangle_n = 2048 };
static double rod[2][triangle_n];
static int rod_now = 0;
static void triangle(long t) {
  if (t == 0)
    for (int64_t i = 0; i < triangle_n; i++) rod[0][i] = 0.5 + 0.25 * sin(0.01 * i);
  const double *u = rod[rod_now];
  double *next = rod[1 - rod_now];
#pragma omp parallel for schedule(dynamic, 16)
  for (int64_t i = 0; i < triangle_n; i++) {
    double total = 0.0;
    for (int64_t j = 0; j <= i; j++) total += u[j] * u[i - j];
    next[i] = 0.5 + 0.5 * total / (double)(i + 1);
  }
  rod_now = 1 - rod_now;
}
static double triangle_total(void) {
  double total = 0;
  for (int64_t s = 0; s < triangle_n; s++) total += rod[rod_now][s];
  return total;
}

/* The escape count of a fold over a fixed number of turns, which ends with the escape. */
enum { flagged_n = 256, flagged_limit = 200 };
static int64_t flagged_picture[flagged_n * flagged_n];
static void flagged(long t) {
#pragma omp parallel for schedule(dynamic, 4)
  for (int64_t i = 0; i < flagged_n; i++)
    for (int64_t j = 0; j < flagged_n; j++) {
      double cx = -2.0 + 2.6 * j / flagged_n + 0.001 * t, cy = -1.3 + 2.6 * i / flagged_n;
      double x = 0.0, y = 0.0;
      int64_t k = 0;
      for (int64_t m = 0; m < flagged_limit; m++) {
        if (!(x * x + y * y <= 4.0)) break;
        double next = x * x - y * y + cx;
        y = 2.0 * x * y + cy;
        x = next;
        k++;
      }
      flagged_picture[i * flagged_n + j] = k;
    }
}
static double flagged_total(void) { return sum_of_counts(flagged_picture, flagged_n * flagged_n); }

/* Eight Julia sets in the layers of one field, its first two axes shared out together. */
enum { layers_n = 192, layers_count = 8, layers_limit = 200 };
static int64_t stack[layers_count * layers_n * layers_n];
static void layers(long t) {
  double cxs[layers_count], cys[layers_count];
  for (int l = 0; l < layers_count; l++) {
    double angle = 0.785 * l + 0.01 * t;
    cxs[l] = 0.7885 * cos(angle);
    cys[l] = 0.7885 * sin(angle);
  }
#pragma omp parallel for collapse(2) schedule(dynamic, 4)
  for (int64_t l = 0; l < layers_count; l++)
    for (int64_t i = 0; i < layers_n; i++)
      for (int64_t j = 0; j < layers_n; j++) {
        double x = -1.6 + 3.2 * j / layers_n, y = -1.2 + 2.4 * i / layers_n;
        int64_t k = 0;
        while (x * x + y * y <= 4.0 && k < layers_limit) {
          double next = x * x - y * y + cxs[l];
          y = 2.0 * x * y + cys[l];
          x = next;
          k++;
        }
        stack[(l * layers_n + i) * layers_n + j] = k;
      }
}
static double layers_total(void) { return sum_of_counts(stack, layers_count * layers_n * layers_n); }

/* The escape counts of the points of one line. */
enum { line_n = 8192, line_limit = 1000 };
static int64_t line_counts[line_n];
static void line(long t) {
  double cy = 0.1 + 0.002 * t;
#pragma omp parallel for schedule(dynamic, 64)
  for (int64_t i = 0; i < line_n; i++) {
    double cx = -2.0 + 2.5 * i / line_n, x = 0.0, y = 0.0;
    int64_t k = 0;
    while (x * x + y * y <= 4.0 && k < line_limit) {
      double next = x * x - y * y + cx;
      y = 2.0 * x * y + cy;
      x = next;
      k++;
    }
    line_counts[i] = k;
  }
}
static double line_total(void) { return sum_of_counts(line_counts, line_n); }

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  static const struct {
    const char *name;
    void (*frame)(long);
    double (*total)(void);
  } problems[] = {
      {"zoom", zoom, picture_total},          {"julia", julia, picture_total},
      {"ship", ship, picture_total},          {"newton", newton, newton_total},
      {"collatz", collatz, collatz_total},    {"smooth", smooth, smooth_total},
      {"triangle", triangle, triangle_total}, {"flagged", flagged, flagged_total},
      {"layers", layers, layers_total},       {"line", line, line_total}};
  for (size_t p = 0; p < sizeof problems / sizeof *problems; p++) {
    if (strcmp(argv[1], problems[p].name)) continue;
    /* Each frame reads the counter as the step before left it. */
    for (long t = 0; t < steps; t++) problems[p].frame(t);
    printf("%.17g\n", problems[p].total());
    return 0;
  }
  return 2;
}
