/* Field programs in forms that a newcomer writes, by hand: `fields NAME STEPS` takes so many steps
   and prints what the document's `main` does. The rim, the wrap and the clamp are worked out apart
   from the middle of each row, so that its loop reads plain offsets and vectorises; built with
   OpenMP, the outer loop of each step is shared out, in turns where rows differ in cost. */

#include <math.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "peer.h"

/* The rows before and after row `i` of a torus of `size` rows. */
static inline int64_t before(int64_t i, int64_t size) { return i == 0 ? size - 1 : i - 1; }
static inline int64_t after(int64_t i, int64_t size) { return i == size - 1 ? 0 : i + 1; }

/* The rows before and after row `i` of a plate of `size` rows whose rim reads itself. */
static inline int64_t before_clamped(int64_t i) { return i == 0 ? 0 : i - 1; }
static inline int64_t after_clamped(int64_t i, int64_t size) { return i == size - 1 ? i : i + 1; }

static inline double least(double a, double b) { return a < b ? a : b; }
static inline double greatest(double a, double b) { return a > b ? a : b; }

static void cube_wrap(long steps) {
  enum { n = 96 };
  double *u = grid(n * n * n), *next = grid(n * n * n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++)
      for (int64_t k = 0; k < n; k++) u[(i * n + j) * n + k] = (i * 7 + j * 13 + k * 5) % 11 < 3 ? 1.0 : 0.0;
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++)
      for (int64_t j = 0; j < n; j++) {
        const double *row = u + (i * n + j) * n, *di = u + (before(i, n) * n + j) * n,
                     *ui = u + (after(i, n) * n + j) * n, *dj = u + (i * n + before(j, n)) * n,
                     *uj = u + (i * n + after(j, n)) * n;
        double *out = next + (i * n + j) * n;
#define SITE(k, down, up)                                                                          \
  out[k] = row[k] + 0.1 * (di[k] + ui[k] + dj[k] + uj[k] + row[down] + row[up] - 6.0 * row[k])
        SITE(0, n - 1, 1);
        for (int64_t k = 1; k < n - 1; k++) SITE(k, k - 1, k + 1);
        SITE(n - 1, n - 2, 0);
#undef SITE
      }
    swap(&u, &next);
  }
  printf("%.17g\n", sum(u, n * n * n));
}

static void nine_point(long steps) {
  enum { n = 512 };
  double *u = grid(n * n), *next = grid(n * n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) u[i * n + j] = sin(0.05 * (double)i) * cos(0.03 * (double)j);
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      const double *up = u + (i - 1) * n, *row = u + i * n, *down = u + (i + 1) * n;
      double *out = next + i * n;
      if (i == 0 || i == n - 1) {
        memcpy(out, row, n * sizeof(double));
        continue;
      }
      out[0] = row[0];
      for (int64_t j = 1; j < n - 1; j++)
        out[j] = row[j] + 0.1 * (0.25 * up[j - 1] + 0.5 * up[j] + 0.25 * up[j + 1] + 0.5 * row[j - 1] +
                                 -3.0 * row[j] + 0.5 * row[j + 1] + 0.25 * down[j - 1] + 0.5 * down[j] +
                                 0.25 * down[j + 1]);
      out[n - 1] = row[n - 1];
    }
    swap(&u, &next);
  }
  printf("%.17g\n", sum(u, n * n));
}

static void dilate(long steps) {
  enum { n = 384 };
  double *u = grid(n * n), *next = grid(n * n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) u[i * n + j] = (i * i * 31 + j * j * 17 + i * j) % 101 == 0 ? 1.0 : 0.0;
  for (long step = 0; step < steps; step++) {
    const int64_t lit_i = 3 * step % n, lit_j = 5 * step % n;
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      const double *rows[5];
      for (int a = 0; a < 5; a++) rows[a] = u + ((i + a - 2 + n) % n) * n;
      double *out = next + i * n;
#define SITE(j, col)                                                                               \
  do {                                                                                             \
    double bright = -INFINITY;                                                                     \
    for (int a = 0; a < 5; a++)                                                                    \
      for (int b = 0; b < 5; b++) bright = greatest(bright, rows[a][col(j + b - 2)]);              \
    out[j] = 0.9 * bright;                                                                         \
  } while (0)
#define WRAPPED(c) (((c) + n) % n)
#define PLAIN(c) (c)
      for (int64_t j = 0; j < 2; j++) SITE(j, WRAPPED);
      for (int64_t j = 2; j < n - 2; j++) SITE(j, PLAIN);
      for (int64_t j = n - 2; j < n; j++) SITE(j, WRAPPED);
#undef SITE
#undef WRAPPED
#undef PLAIN
      if (i == lit_i) out[lit_j] = 1.0;
    }
    swap(&u, &next);
  }
  printf("%.17g\n", sum(u, n * n));
}

static void erode(long steps) {
  enum { n = 512 };
  double *u = grid(n * n), *next = grid(n * n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) u[i * n + j] = 0.001 * (double)((i * i * 31 + j * j * 17 + i * j) % 1000);
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      const double *rows[3] = {u + before_clamped(i) * n, u + i * n, u + after_clamped(i, n) * n};
      double *out = next + i * n;
#define SITE(j, left, right)                                                                       \
  do {                                                                                             \
    double m = rows[1][j];                                                                         \
    for (int a = 0; a < 3; a++) m = least(m, least(rows[a][left], least(rows[a][j], rows[a][right]))); \
    out[j] = 0.75 * rows[1][j] + 0.25 * m + 0.001;                                                 \
  } while (0)
      SITE(0, 0, 1);
      for (int64_t j = 1; j < n - 1; j++) SITE(j, j - 1, j + 1);
      SITE(n - 1, n - 2, n - 1);
#undef SITE
    }
    swap(&u, &next);
  }
  printf("%.17g\n", sum(u, n * n));
}

static void wave_two(long steps) {
  enum { n = 512 };
  const double c2 = 0.2;
  double *old = grid(n * n), *u = grid(n * n), *next = grid(n * n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++)
      old[i * n + j] = u[i * n + j] = exp(-0.002 * (double)((i - 200) * (i - 200) + (j - 300) * (j - 300)));
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      const double *up = u + before_clamped(i) * n, *row = u + i * n, *down = u + after_clamped(i, n) * n,
                   *was = old + i * n;
      double *out = next + i * n;
#define SITE(j, left, right)                                                                       \
  out[j] = 2.0 * row[j] - was[j] + c2 * (up[j] + down[j] + row[left] + row[right] - 4.0 * row[j])
      SITE(0, 0, 1);
      for (int64_t j = 1; j < n - 1; j++) SITE(j, j - 1, j + 1);
      SITE(n - 1, n - 2, n - 1);
#undef SITE
    }
    /* The step before is the one now, and the new one is now. */
    double *held = old;
    old = u;
    u = next;
    next = held;
  }
  printf("%.17g\n", sum(u, n * n) + sum(old, n * n));
}

/* Steps row `row` of both components, whose rows above and below start at `up` and `down`. The
   four planes never overlap, which the compiler is told so that the row's loop vectorises. */
static inline void vector_row(const double *restrict x, const double *restrict y,
                              double *restrict next_x, double *restrict next_y, int64_t up,
                              int64_t down, int64_t row, int64_t n) {
#define SITE(j, left, right)                                                                       \
  do {                                                                                             \
    double hx = x[row + j], hy = y[row + j];                                                       \
    double mx = 0.25 * (x[up + j] + x[down + j] + x[row + left] + x[row + right]);                 \
    double my = 0.25 * (y[up + j] + y[down + j] + y[row + left] + y[row + right]);                 \
    next_x[row + j] = hx + 0.2 * (mx - hx) + 0.01 * -hy;                                           \
    next_y[row + j] = hy + 0.2 * (my - hy) + 0.01 * hx;                                            \
  } while (0)
  SITE(0, n - 1, 1);
  for (int64_t j = 1; j < n - 1; j++) SITE(j, j - 1, j + 1);
  SITE(n - 1, n - 2, 0);
#undef SITE
}

static void vector_heat(long steps) {
  enum { n = 384 };
  /* The two components as planes of their own, as the document's field of vectors is held. */
  double *x = grid(n * n), *y = grid(n * n), *next_x = grid(n * n), *next_y = grid(n * n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) {
      x[i * n + j] = sin(0.05 * (double)i);
      y[i * n + j] = cos(0.07 * (double)j);
    }
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) vector_row(x, y, next_x, next_y, before(i, n) * n, after(i, n) * n, i * n, n);
    swap(&x, &next_x);
    swap(&y, &next_y);
  }
  double total = 0.0;
  for (int64_t s = 0; s < n * n; s++) total += x[s] + 2.0 * y[s];
  printf("%.17g\n", total);
}

static void pair_heat(long steps) {
  enum { n = 384 };
  double *h_now = grid(n * n), *d_now = grid(n * n), *h_next = grid(n * n), *d_next = grid(n * n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) {
      double *h = h_now, *d = d_now;
      h[i * n + j] = sin(0.05 * (double)i) * sin(0.05 * (double)j);
      d[i * n + j] = llabs(i - 190) < 20 ? 1.0 : 0.0;
    }
  for (long step = 0; step < steps; step++) {
    const double *restrict h = h_now, *restrict d = d_now;
    double *restrict next_h = h_next, *restrict next_d = d_next;
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      const int64_t row = i * n;
      if (i == 0 || i == n - 1) {
        memcpy(next_h + row, h + row, n * sizeof(double));
        memcpy(next_d + row, d + row, n * sizeof(double));
        continue;
      }
      const int64_t up = row - n, down = row + n;
      next_h[row] = h[row], next_d[row] = d[row];
      for (int64_t j = 1; j < n - 1; j++) {
        double here = h[row + j];
        double lap_h = h[up + j] + h[down + j] + h[row + j - 1] + h[row + j + 1] - 4.0 * here;
        double lap_d = d[up + j] + d[down + j] + d[row + j - 1] + d[row + j + 1] - 4.0 * d[row + j];
        next_h[row + j] = here + 0.2 * lap_h;
        next_d[row + j] = d[row + j] + (0.1 + 0.1 * here * here) * lap_d;
      }
      next_h[row + n - 1] = h[row + n - 1], next_d[row + n - 1] = d[row + n - 1];
    }
    swap(&h_now, &h_next);
    swap(&d_now, &d_next);
  }
  double total = 0.0;
  for (int64_t s = 0; s < n * n; s++) total += h_now[s] + d_now[s];
  printf("%.17g\n", total);
}

static void majority_clamp(long steps) {
  enum { n = 512 };
  int64_t *s = ints(n * n), *next = ints(n * n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) s[i * n + j] = (i * i * 31 + j * j * 17 + i * j) % 7 < 4;
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      const int64_t *up = s + before_clamped(i) * n, *row = s + i * n, *down = s + after_clamped(i, n) * n;
      int64_t *out = next + i * n;
#define SITE(j, left, right)                                                                       \
  do {                                                                                             \
    int64_t k = up[left] + up[j] + up[right] + row[left] + row[j] + row[right] + down[left] +      \
                down[j] + down[right];                                                             \
    out[j] = k > 5 || k == 4;                                                                      \
  } while (0)
      SITE(0, 0, 1);
      for (int64_t j = 1; j < n - 1; j++) SITE(j, j - 1, j + 1);
      SITE(n - 1, n - 2, n - 1);
#undef SITE
    }
    swap_ints(&s, &next);
  }
  printf("%ld\n", (long)total_of(s, n * n));
}

static void rule_bools(long steps) {
  enum { n = 200000 };
  bool *now = aligned(n), *later = aligned(n);
  for (int64_t i = 0; i < n; i++) now[i] = (i * i * 31 + i * 17) % 7 < 2;
  for (long step = 0; step < steps; step++) {
    const bool *restrict cell = now;
    bool *restrict next = later;
    next[0] = cell[n - 1] != (cell[0] || cell[1]);
#pragma omp parallel for schedule(static)
    for (int64_t i = 1; i < n - 1; i++) next[i] = cell[i - 1] != (cell[i] || cell[i + 1]);
    next[n - 1] = cell[n - 2] != (cell[n - 1] || cell[0]);
    bool *held = now;
    now = later;
    later = held;
  }
  long on = 0;
  for (int64_t i = 0; i < n; i++) on += now[i];
  printf("%ld\n", on);
}

/* Steps row `row` of both fields, the first's new value read by the second where it is made. */
static inline void lagged_row(const double *restrict a, const double *restrict b,
                              double *restrict next_a, double *restrict next_b, int64_t up,
                              int64_t down, int64_t row, int64_t n) {
#define SITE(j, left, right)                                                                       \
  do {                                                                                             \
    double spread = a[row + j] + 0.2 * (a[up + j] + a[down + j] + a[row + left] + a[row + right] - \
                                        4.0 * a[row + j]);                                         \
    next_a[row + j] = spread;                                                                      \
    next_b[row + j] = b[row + j] + 0.3 * (spread - b[row + j]) +                                   \
                      0.1 * (b[up + j] + b[down + j] + b[row + left] + b[row + right] -            \
                             4.0 * b[row + j]);                                                    \
  } while (0)
  SITE(0, n - 1, 1);
  for (int64_t j = 1; j < n - 1; j++) SITE(j, j - 1, j + 1);
  SITE(n - 1, n - 2, 0);
#undef SITE
}

static void lagged(long steps) {
  enum { n = 384 };
  double *a = grid(n * n), *b = grid(n * n), *next_a = grid(n * n), *next_b = grid(n * n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) {
      a[i * n + j] = sin(0.05 * (double)i) * cos(0.03 * (double)j);
      b[i * n + j] = 0.0;
    }
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) lagged_row(a, b, next_a, next_b, before(i, n) * n, after(i, n) * n, i * n, n);
    swap(&a, &next_a);
    swap(&b, &next_b);
  }
  printf("%.17g\n", sum(a, n * n) + sum(b, n * n));
}

static void escape_vector(long steps) {
  enum { n = 384, limit = 160 };
  int64_t *picture = ints(n * n);
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(dynamic, 4)
    for (int64_t i = 0; i < n; i++)
      for (int64_t j = 0; j < n; j++) {
        double cx = -2.0 + 2.6 * (double)j / n + 0.001 * (double)step, cy = -1.3 + 2.6 * (double)i / n;
        double x = 0.0, y = 0.0;
        int64_t k = 0;
        while (x * x + y * y <= 4.0 && k < limit) {
          double nx = x * x - y * y + cx;
          y = 2.0 * x * y + cy;
          x = nx;
          k++;
        }
        picture[i * n + j] = k;
      }
  }
  printf("%ld\n", (long)total_of(picture, n * n));
}

static void carried(long steps) {
  enum { n = 200000 };
  const double dt = 0.5;
  double *u = grid(n), *next = grid(n);
  for (long step = 0; step < steps; step++) {
    if (step == 0) {
      for (int64_t i = 0; i < n; i++) next[i] = llabs(i - n / 4) < 2000 ? 1.0 : 0.0;
    } else {
      next[0] = u[0] - dt * (0.6 + 0.3 * sin(0.0)) * (u[0] - u[n - 1]);
#pragma omp parallel for schedule(static)
      for (int64_t i = 1; i < n; i++)
        next[i] = u[i] - dt * (0.6 + 0.3 * sin(0.0000314159 * (double)i)) * (u[i] - u[i - 1]);
    }
    swap(&u, &next);
  }
  double top = -INFINITY;
  for (int64_t i = 0; i < n; i++) top = greatest(top, u[i]);
  printf("%.17g %.17g\n", sum(u, n), top);
}

static void sown_plate(long steps) {
  enum { n = 512 };
  double *u = grid(n * n), *next = grid(n * n);
  for (long step = 0; step < steps; step++) {
    if (step == 0) {
      memset(next, 0, n * n * sizeof(double));
    } else {
      const bool on = step % 50 < 25;
#pragma omp parallel for schedule(static)
      for (int64_t i = 0; i < n; i++) {
        const double *up = u + before(i, n) * n, *row = u + i * n, *down = u + after(i, n) * n;
        double *out = next + i * n;
        const bool lit_row = on && llabs(i - 256) < 20;
#define SITE(j, left, right)                                                                       \
  out[j] = row[j] + 0.2 * (up[j] + down[j] + row[left] + row[right] - 4.0 * row[j]) +              \
           (lit_row && llabs((j) - 256) < 20 ? 0.01 : 0.0)
        SITE(0, n - 1, 1);
        for (int64_t j = 1; j < n - 1; j++) SITE(j, j - 1, j + 1);
        SITE(n - 1, n - 2, 0);
#undef SITE
      }
    }
    swap(&u, &next);
  }
  printf("%.17g\n", sum(u, n * n));
}

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  if (!strcmp(argv[1], "cube_wrap")) cube_wrap(steps);
  else if (!strcmp(argv[1], "nine_point")) nine_point(steps);
  else if (!strcmp(argv[1], "dilate")) dilate(steps);
  else if (!strcmp(argv[1], "erode")) erode(steps);
  else if (!strcmp(argv[1], "wave_two")) wave_two(steps);
  else if (!strcmp(argv[1], "vector_heat")) vector_heat(steps);
  else if (!strcmp(argv[1], "pair_heat")) pair_heat(steps);
  else if (!strcmp(argv[1], "majority_clamp")) majority_clamp(steps);
  else if (!strcmp(argv[1], "rule_bools")) rule_bools(steps);
  else if (!strcmp(argv[1], "lagged")) lagged(steps);
  else if (!strcmp(argv[1], "escape_vector")) escape_vector(steps);
  else if (!strcmp(argv[1], "carried")) carried(steps);
  else if (!strcmp(argv[1], "sown_plate")) sown_plate(steps);
  else return 2;
  return 0;
}
