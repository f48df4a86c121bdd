/* Grid forms of shapes_bench that a newcomer to sorvel writes, by hand: `grids NAME STEPS` takes
   so many steps and prints what the document's `main` prints. The wrap of a torus is worked out
   apart from the middle of each row, and a heater on a square of the plate apart from the rest,
   so that the inner loops read plain offsets and vectorise; built with OpenMP, the rows of each
   step are shared out, in turn where they differ in cost. */

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "peer.h"

/* Fields whose rims the steps leave at 0. */
static double* zeroed_reals(int64_t count) { return calloc(count, sizeof(double)); }
static int64_t* zeroed_ints(int64_t count) { return calloc(count, sizeof(int64_t)); }

/* One step of a rule of a cell and the rows around it, over a torus. */
#define STEP_BOARD(n, rule)                                                           \
  do {                                                                                \
    _Pragma("omp parallel for schedule(static)") for (int64_t i = 0; i < n; i++) {    \
      const int64_t *up = board + (i == 0 ? n - 1 : i - 1) * n, *row = board + i * n; \
      const int64_t* down = board + (i == n - 1 ? 0 : i + 1) * n;                     \
      int64_t* out = next + i * n;                                                    \
      out[0] = rule(n - 1, 0, 1);                                                     \
      for (int64_t j = 1; j < n - 1; j++) out[j] = rule(j - 1, j, j + 1);             \
      out[n - 1] = rule(n - 2, n - 1, 0);                                             \
    }                                                                                 \
    swap_ints(&board, &next);                                                       \
  } while (0)

/* An excitable medium on a torus: a resting cell fires when a neighbour fires. */
static void excitable(long steps) {
  enum { n = 400, phases = 5 };
  int64_t *board = zeroed_ints(n * n), *next = zeroed_ints(n * n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) board[i * n + j] = (i * j + 3 * i) % phases;
#define EXCITED(l, j, r)                                                                  \
  (row[j] == 0 ? (int64_t)((up[j] == 1) | (down[j] == 1) | (row[l] == 1) | (row[r] == 1)) \
               : (row[j] + 1) % phases)
  for (long step = 0; step < steps; step++) STEP_BOARD(n, EXCITED);
#undef EXCITED
  printf("%lld\n", (long long)total_of(board, n * n));
}

/* A plate warmed at its middle by a heater that swings with time. */
static void heated(long steps) {
  enum { n = 300 };
  const double dt = 0.02;
  double t = 0.0, *plate = zeroed_reals(n * n), *next = zeroed_reals(n * n);
  for (long step = 0; step < steps; step++) {
    double source = dt * (1.0 + sin(t));
#pragma omp parallel for schedule(static)
    for (int64_t i = 1; i < n - 1; i++) {
      const double *up = plate + (i - 1) * n, *row = plate + i * n, *down = plate + (i + 1) * n;
      double* out = next + i * n;
      for (int64_t j = 1; j < n - 1; j++)
        out[j] = row[j] + 0.2 * (up[j] + down[j] + row[j - 1] + row[j + 1] - 4.0 * row[j]);
      if (labs(i - 150) < 5)
        for (int64_t j = 146; j < 155; j++) out[j] += source;
    }
    t += dt;
    swap(&plate, &next);
  }
  printf("[%.17g, %.17g]\n", t, sum(plate, n * n));
}

/* Escape time of the cubic map: the count of the turns of each point's orbit that stay near, the
   loop left at the first that does not, after which the orbit of the document stands still. */
static void cubic_fold(long steps) {
  enum { n = 400, limit = 200 };
  int64_t* counts = zeroed_ints(n * n);
  for (long zoom = 0; zoom < steps; zoom++) {
    double scale = 2.6 / (n * (1.0 + 0.02 * zoom));
#pragma omp parallel for schedule(dynamic, 1)
    for (int64_t i = 0; i < n; i++)
      for (int64_t j = 0; j < n; j++) {
        double cx = scale * (j - n / 2), cy = scale * (i - n / 2), x = cx, y = cy;
        int64_t near = 0;
        for (int k = 0; k <= limit; k++) {
          if (hypot(x, y) <= 2.0) {
            near++;
            if (k == limit) break;
            double xx = x * x - y * y, yy = x * y + y * x;
            double next_x = xx * x - yy * y + cx;
            y = xx * y + yy * x + cy;
            x = next_x;
          } else
            break;
        }
        counts[i * n + j] = near;
      }
  }
  printf("%lld\n", (long long)total_of(counts, n * n));
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  if (!strcmp(argv[1], "excitable"))
    excitable(steps);
  else if (!strcmp(argv[1], "heated"))
    heated(steps);
  else if (!strcmp(argv[1], "cubic_fold"))
    cubic_fold(steps);
  else
    return 2;
  return 0;
}
