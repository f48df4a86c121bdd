/* The rules on a torus of shapes_bench, written by hand: `tori NAME STEPS` takes so many steps and
   prints a sum over the board. The wrap is worked out once a row, for its two edge columns, so
   that the loop over the middle of a row reads plain offsets and vectorises; built with OpenMP,
   the rows of each step are shared out. */

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { n = 512 };

static int64_t cells_a[n * n], cells_b[n * n], *cells = cells_a, *next_cells = cells_b;
static double field_a[n * n], field_b[n * n], *field = field_a, *next_field = field_b;

static void sow(int64_t below) {
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) cells[i * n + j] = (i * i * 31 + j * j * 17 + i * j) % 7 < below;
}

/* The eight neighbours of a site, given the rows above, at and below it and its columns. */
static inline int64_t neighbours(const int64_t* up, const int64_t* row, const int64_t* down,
                                 int64_t left, int64_t j, int64_t right) {
  return up[left] + up[j] + up[right] + row[left] + row[right] + down[left] + down[j] + down[right];
}

static inline int64_t life(int64_t k, int64_t alive) {
  return (k == 3) | ((k == 2) & (alive == 1));
}

static inline int64_t highlife(int64_t k, int64_t alive) {
  return (k == 3) | ((k == 6) & (alive == 0)) | ((k == 2) & (alive == 1));
}

static inline int64_t seeds(int64_t k, int64_t alive) { return (k == 2) & (alive == 0); }

/* A vote of the site and its eight neighbours, turned at the closest counts so that the regions
   it forms keep moving. */
static inline int64_t vote(int64_t k, int64_t alive) {
  int64_t nine = k + alive;
  return (nine == 4) | (nine >= 6);
}

/* One step of a rule of the site and the count of its neighbours, over the whole board. */
#define STEP_CELLS(rule)                                                              \
  do {                                                                                \
    _Pragma("omp parallel for schedule(static)") for (int64_t i = 0; i < n; i++) {    \
      const int64_t *up = cells + (i == 0 ? n - 1 : i - 1) * n, *row = cells + i * n; \
      const int64_t* down = cells + (i == n - 1 ? 0 : i + 1) * n;                     \
      int64_t* out = next_cells + i * n;                                              \
      out[0] = rule(neighbours(up, row, down, n - 1, 0, 1), row[0]);                  \
      for (int64_t j = 1; j < n - 1; j++)                                             \
        out[j] = rule(neighbours(up, row, down, j - 1, j, j + 1), row[j]);            \
      out[n - 1] = rule(neighbours(up, row, down, n - 2, n - 1, 0), row[n - 1]);      \
    }                                                                                 \
    int64_t* held = cells;                                                            \
    cells = next_cells;                                                               \
    next_cells = held;                                                                \
  } while (0)

static void cells_printed(void) {
  int64_t total = 0;
  for (int64_t site = 0; site < n * n; site++) total += cells[site];
  printf("%lld\n", (long long)total);
}

/* The mean of a site and its eight neighbours: one division a site, as the formula has it. */
static inline double mean(const double* up, const double* row, const double* down, int64_t left,
                          int64_t j, int64_t right) {
  return (up[left] + up[j] + up[right] + row[left] + row[j] + row[right] + down[left] + down[j] +
          down[right]) /
         9.0;
}

static void blur(long steps) {
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++)
      field[i * n + j] = (i * i * 31 + j * j * 17 + i * j) % 7 < 3 ? 1.0 : 0.0;
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      const double *up = field + (i == 0 ? n - 1 : i - 1) * n, *row = field + i * n;
      const double* down = field + (i == n - 1 ? 0 : i + 1) * n;
      double* out = next_field + i * n;
      out[0] = mean(up, row, down, n - 1, 0, 1);
      for (int64_t j = 1; j < n - 1; j++) out[j] = mean(up, row, down, j - 1, j, j + 1);
      out[n - 1] = mean(up, row, down, n - 2, n - 1, 0);
    }
    double* held = field;
    field = next_field;
    next_field = held;
  }
  double total = 0;
  for (int64_t site = 0; site < n * n; site++) total += field[site];
  printf("%.17g\n", total);
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  if (!strcmp(argv[1], "blur")) {
    blur(steps);
    return 0;
  }
  sow(strcmp(argv[1], "vote") ? 3 : 5);
  if (!strcmp(argv[1], "life"))
    for (long step = 0; step < steps; step++) STEP_CELLS(life);
  else if (!strcmp(argv[1], "highlife"))
    for (long step = 0; step < steps; step++) STEP_CELLS(highlife);
  else if (!strcmp(argv[1], "seeds"))
    for (long step = 0; step < steps; step++) STEP_CELLS(seeds);
  else if (!strcmp(argv[1], "vote"))
    for (long step = 0; step < steps; step++) STEP_CELLS(vote);
  else
    return 2;
  cells_printed();
  return 0;
}
