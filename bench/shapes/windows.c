/* Rules over windows, written by hand: `windows NAME STEPS` takes so many steps and prints a sum
   over the field. The wrap at the rim is worked out once a row, and for the edge columns apart,
   so that the loop over the middle of a row reads plain offsets and vectorises; built with OpenMP,
   the rows of each step are shared out. Each window is summed in the order of its sites, row by
   row, as the documents sum it. */

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { n = 512, m = 64 };

static double plane_a[n * n], plane_b[n * n], plane_c[n * n];
static double *field = plane_a, *next_field = plane_b;

static void swap(void) {
  double* held = field;
  field = next_field;
  next_field = held;
}

static void sow(int64_t below) {
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++)
      field[i * n + j] = (i * i * 31 + j * j * 17 + i * j) % 7 < below ? 1.0 : 0.0;
}

static void printed(int64_t sites) {
  double total = 0;
  for (int64_t site = 0; site < sites; site++) total += field[site];
  printf("%.17g\n", total);
}

static inline int64_t wrapped(int64_t i, int64_t size) {
  return i < 0 ? i + size : i >= size ? i - size : i;
}

/* The mean of the square window of `2 * radius + 1` sites a side, on the torus of side n: a
   function for each radius, so that its loops over the window have constant bounds. */
#define SQUARE(name, radius)                                                                 \
  static void name(long steps) {                                                             \
    enum { side = 2 * radius + 1 };                                                          \
    sow(3);                                                                                  \
    for (long step = 0; step < steps; step++) {                                              \
      _Pragma("omp parallel for schedule(static)") for (int64_t i = 0; i < n; i++) {         \
        const double* rows[side];                                                            \
        for (int64_t a = 0; a < side; a++) rows[a] = field + wrapped(i + a - radius, n) * n; \
        double* out = next_field + i * n;                                                    \
        for (int64_t j = 0; j < n; j++) {                                                    \
          if (j == radius) j = n - radius;                                                   \
          double total = 0;                                                                  \
          for (int64_t a = 0; a < side; a++)                                                 \
            for (int64_t b = 0; b < side; b++) total += rows[a][wrapped(j + b - radius, n)]; \
          out[j] = total / (side * side);                                                    \
        }                                                                                    \
        for (int64_t j = radius; j < n - radius; j++) {                                      \
          double total = 0;                                                                  \
          for (int64_t a = 0; a < side; a++)                                                 \
            for (int64_t b = 0; b < side; b++) total += rows[a][j + b - radius];             \
          out[j] = total / (side * side);                                                    \
        }                                                                                    \
      }                                                                                      \
      swap();                                                                                \
    }                                                                                        \
    printed(n* n);                                                                           \
  }

SQUARE(box5, 2)
SQUARE(box7, 3)
SQUARE(box9, 4)


/* The mean of the cubic window of `2 * radius + 1` sites a side, on the torus of side m. */
#define CUBE(name, radius)                                                                      \
  static void name(long steps) {                                                                \
    enum { side = 2 * radius + 1 };                                                             \
    for (int64_t i = 0; i < m; i++)                                                             \
      for (int64_t j = 0; j < m; j++)                                                           \
        for (int64_t k = 0; k < m; k++)                                                         \
          field[(i * m + j) * m + k] =                                                          \
              (i * i * 31 + j * j * 17 + k * k * 13 + i * j * k) % 7 < 3 ? 1.0 : 0.0;           \
    for (long step = 0; step < steps; step++) {                                                 \
      _Pragma("omp parallel for schedule(static)") for (int64_t i = 0; i < m; i++) {            \
        for (int64_t j = 0; j < m; j++) {                                                       \
          const double* rows[side * side];                                                      \
          for (int64_t a = 0; a < side; a++)                                                    \
            for (int64_t b = 0; b < side; b++)                                                  \
              rows[a * side + b] =                                                              \
                  field + (wrapped(i + a - radius, m) * m + wrapped(j + b - radius, m)) * m;    \
          double* out = next_field + (i * m + j) * m;                                           \
          for (int64_t k = 0; k < m; k++) {                                                     \
            if (k == radius) k = m - radius;                                                    \
            double total = 0;                                                                   \
            for (int64_t ab = 0; ab < side * side; ab++)                                        \
              for (int64_t c = 0; c < side; c++) total += rows[ab][wrapped(k + c - radius, m)]; \
            out[k] = total / (side * side * side);                                              \
          }                                                                                     \
          for (int64_t k = radius; k < m - radius; k++) {                                       \
            double total = 0;                                                                   \
            for (int64_t ab = 0; ab < side * side; ab++)                                        \
              for (int64_t c = 0; c < side; c++) total += rows[ab][k + c - radius];             \
            out[k] = total / (side * side * side);                                              \
          }                                                                                     \
        }                                                                                       \
      }                                                                                         \
      swap();                                                                                   \
    }                                                                                           \
    printed(m * m * m);                                                                         \
  }

CUBE(cube, 1)
CUBE(cube5, 2)

/* A blur over the square window of `2 * radius + 1` sites a side, on the torus of side n, each
   site weighed by `weight_of` its offsets along the two axes; the weights are worked out once. */
#define WEIGHED(name, radius, weight_of, divisor)                                                \
  static void name(long steps) {                                                                 \
    enum { side = 2 * radius + 1 };                                                              \
    double weight[side][side];                                                                   \
    for (int64_t a = 0; a < side; a++)                                                           \
      for (int64_t b = 0; b < side; b++) weight[a][b] = weight_of(a - radius, b - radius);       \
    sow(3);                                                                                      \
    for (long step = 0; step < steps; step++) {                                                  \
      _Pragma("omp parallel for schedule(static)") for (int64_t i = 0; i < n; i++) {             \
        const double* rows[side];                                                                \
        for (int64_t a = 0; a < side; a++) rows[a] = field + wrapped(i + a - radius, n) * n;     \
        double* out = next_field + i * n;                                                        \
        for (int64_t j = 0; j < n; j++) {                                                        \
          if (j == radius) j = n - radius;                                                       \
          double total = 0;                                                                      \
          for (int64_t a = 0; a < side; a++)                                                     \
            for (int64_t b = 0; b < side; b++)                                                   \
              total += weight[a][b] * rows[a][wrapped(j + b - radius, n)];                       \
          out[j] = total / divisor;                                                              \
        }                                                                                        \
        for (int64_t j = radius; j < n - radius; j++) {                                          \
          double total = 0;                                                                      \
          for (int64_t a = 0; a < side; a++)                                                     \
            for (int64_t b = 0; b < side; b++) total += weight[a][b] * rows[a][j + b - radius]; \
          out[j] = total / divisor;                                                              \
        }                                                                                        \
      }                                                                                          \
      swap();                                                                                    \
    }                                                                                            \
    printed(n* n);                                                                               \
  }

/* A tent of the offsets of the window of nine by nine. */
static double tent_weight(int64_t a, int64_t b) {
  return (double)((5 - llabs(a)) * (5 - llabs(b)));
}

/* A bell of the squared distance from the centre of the window of eleven by eleven. */
static double bell_weight(int64_t a, int64_t b) {
  return exp(-((double)a * a + (double)(b * b)) / 8.0);
}

WEIGHED(tent, 4, tent_weight, 625.0)
WEIGHED(bell, 5, bell_weight, 25.0)

/* The mean of the window of seven by seven by three about each site of the torus of side m, flat
   along the last axis. */
static void flat(long steps) {
  enum { across = 3, along = 1, side = 2 * across + 1, depth = 2 * along + 1 };
  for (int64_t i = 0; i < m; i++)
    for (int64_t j = 0; j < m; j++)
      for (int64_t k = 0; k < m; k++)
        field[(i * m + j) * m + k] =
            (i * i * 31 + j * j * 17 + k * k * 13 + i * j * k) % 7 < 3 ? 1.0 : 0.0;
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < m; i++) {
      for (int64_t j = 0; j < m; j++) {
        const double* rows[side * side];
        for (int64_t a = 0; a < side; a++)
          for (int64_t b = 0; b < side; b++)
            rows[a * side + b] =
                field + (wrapped(i + a - across, m) * m + wrapped(j + b - across, m)) * m;
        double* out = next_field + (i * m + j) * m;
        for (int64_t k = 0; k < m; k++) {
          if (k == along) k = m - along;
          double total = 0;
          for (int64_t ab = 0; ab < side * side; ab++)
            for (int64_t c = 0; c < depth; c++) total += rows[ab][wrapped(k + c - along, m)];
          out[k] = total / (side * side * depth);
        }
        for (int64_t k = along; k < m - along; k++) {
          double total = 0;
          for (int64_t ab = 0; ab < side * side; ab++)
            for (int64_t c = 0; c < depth; c++) total += rows[ab][k + c - along];
          out[k] = total / (side * side * depth);
        }
      }
    }
    swap();
  }
  printed(m * m * m);
}

static inline int64_t held_at_rim(int64_t i, int64_t size) {
  return i < 0 ? 0 : i >= size ? size - 1 : i;
}

/* The middle of the range of the window of nine by nine about each site, held at the rim of the
   plate. */
static void held(long steps) {
  enum { radius = 4, side = 9 };
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++)
      field[i * n + j] = (i * i * 31 + j * j * 17 + i * j) % 7 < 3 ? (double)((i + j) % 5) : 0.0;
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      const double* rows[side];
      for (int64_t a = 0; a < side; a++) rows[a] = field + held_at_rim(i + a - radius, n) * n;
      double* out = next_field + i * n;
      for (int64_t j = 0; j < n; j++) {
        if (j == radius) j = n - radius;
        double most = rows[0][held_at_rim(j - radius, n)], least = most;
        for (int64_t a = 0; a < side; a++)
          for (int64_t b = 0; b < side; b++) {
            double value = rows[a][held_at_rim(j + b - radius, n)];
            most = value > most ? value : most;
            least = value < least ? value : least;
          }
        out[j] = 0.5 * (most + least);
      }
      for (int64_t j = radius; j < n - radius; j++) {
        double most = rows[0][j - radius], least = most;
        for (int64_t a = 0; a < side; a++)
          for (int64_t b = 0; b < side; b++) {
            double value = rows[a][j + b - radius];
            most = value > most ? value : most;
            least = value < least ? value : least;
          }
        out[j] = 0.5 * (most + least);
      }
    }
    swap();
  }
  printed(n * n);
}

/* One step of a rule of a site's row, the rows above and below it, and its columns, over the
   whole torus. */
#define TORUS_STEP(rule)                                                                 \
  do {                                                                                   \
    _Pragma("omp parallel for schedule(static)") for (int64_t i = 0; i < n; i++) {       \
      const double *up = field + (i == 0 ? n - 1 : i - 1) * n, *row = field + i * n;     \
      const double* down = field + (i == n - 1 ? 0 : i + 1) * n;                         \
      double* out = next_field + i * n;                                                  \
      out[0] = rule(up, row, down, n - 1, 0, 1);                                         \
      for (int64_t j = 1; j < n - 1; j++) out[j] = rule(up, row, down, j - 1, j, j + 1); \
      out[n - 1] = rule(up, row, down, n - 2, n - 1, 0);                                 \
    }                                                                                    \
    swap();                                                                              \
  } while (0)

static const double weights[9] = {1.0, 2.0, 1.0, 2.0, 4.0, 2.0, 1.0, 2.0, 1.0};

static inline double weighted(const double* up, const double* row, const double* down, int64_t left,
                              int64_t j, int64_t right) {
  return (weights[0] * up[left] + weights[1] * up[j] + weights[2] * up[right] +
          weights[3] * row[left] + weights[4] * row[j] + weights[5] * row[right] +
          weights[6] * down[left] + weights[7] * down[j] + weights[8] * down[right]) /
         16.0;
}

static void gauss(long steps) {
  sow(3);
  for (long step = 0; step < steps; step++) TORUS_STEP(weighted);
  printed(n * n);
}

/* The four neighbours in the order of the documents' lists: above, right, below, left. */
static inline double crossed(const double* up, const double* row, const double* down, int64_t left,
                             int64_t j, int64_t right) {
  return 0.5 * row[j] + 0.125 * (up[j] + row[right] + down[j] + row[left]);
}

static void cross(long steps) {
  sow(3);
  for (long step = 0; step < steps; step++) TORUS_STEP(crossed);
  printed(n * n);
}

static inline double above(double value) { return value > 0.5 ? 1.0 : 0.0; }

static inline double share(const double* up, const double* row, const double* down, int64_t left,
                           int64_t j, int64_t right) {
  double count = above(up[left]) + above(up[j]) + above(up[right]) + above(row[left]) +
                 above(row[j]) + above(row[right]) + above(down[left]) + above(down[j]) +
                 above(down[right]);
  return 0.9 * row[j] + 0.1 * count / 9.0;
}

static void count(long steps) {
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++)
      field[i * n + j] = 0.001 * ((i * i * 31 + j * j * 17 + i * j) % 1000);
  for (long step = 0; step < steps; step++) TORUS_STEP(share);
  printed(n * n);
}

/* Each row blurred over three columns into a plane of its own, then that over three rows. */
static void separable(long steps) {
  sow(3);
  double* across = plane_c;
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      const double* row = field + i * n;
      double* out = across + i * n;
      out[0] = (row[n - 1] + row[0] + row[1]) / 3.0;
      for (int64_t j = 1; j < n - 1; j++) out[j] = (row[j - 1] + row[j] + row[j + 1]) / 3.0;
      out[n - 1] = (row[n - 2] + row[n - 1] + row[0]) / 3.0;
    }
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      const double *up = across + (i == 0 ? n - 1 : i - 1) * n, *row = across + i * n;
      const double* down = across + (i == n - 1 ? 0 : i + 1) * n;
      double* out = next_field + i * n;
      for (int64_t j = 0; j < n; j++) out[j] = (up[j] + row[j] + down[j]) / 3.0;
    }
    swap();
  }
  printed(n * n);
}

int main(int argc, char** argv) {
  static const struct {
    const char* name;
    void (*run)(long);
  } problems[] = {{"box5", box5},   {"box7", box7},   {"box9", box9},          {"cube", cube},
                  {"cube5", cube5}, {"tent", tent},   {"gauss", gauss},        {"cross", cross},
                  {"count", count}, {"separable", separable}, {"bell", bell},
                  {"flat", flat},   {"held", held}};
  if (argc != 3) return 2;
  for (size_t at = 0; at < sizeof problems / sizeof *problems; at++)
    if (!strcmp(argv[1], problems[at].name)) {
      problems[at].run(atol(argv[2]));
      return 0;
    }
  return 2;
}
