/* Grid forms written as a newcomer writes them, by hand: `forms NAME STEPS` takes so many steps
   and prints what the document's `main` does. The rim and the wrap are worked out apart from the
   middle of each row, so that its loop reads plain offsets and vectorises; built with OpenMP, the
   outer loop of each step is shared out. */

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "peer.h"

enum { n = 512 };

/* The rows above and below row `i` of a torus of `size` rows. */
static inline int64_t before(int64_t i, int64_t size) { return i == 0 ? size - 1 : i - 1; }
static inline int64_t after(int64_t i, int64_t size) { return i == size - 1 ? 0 : i + 1; }

/* Copies the rim of a plate of `size` × `size` from `u` into `next`. */
static void copy_rim(const double *u, double *next, int64_t size) {
  memcpy(next, u, size * sizeof(double));
  memcpy(next + (size - 1) * size, u + (size - 1) * size, size * sizeof(double));
  for (int64_t i = 1; i < size - 1; i++) {
    next[i * size] = u[i * size];
    next[i * size + size - 1] = u[i * size + size - 1];
  }
}

static void damped_wave(long steps) {
  const double c2 = 0.2, damping = 0.01;
  double *u = grid(n * n), *v = grid(n * n), *next_u = grid(n * n), *next_v = grid(n * n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) {
      u[i * n + j] = exp(-0.002 * (double)((i - 200) * (i - 200) + (j - 300) * (j - 300)));
      v[i * n + j] = 0.0;
    }
  for (long step = 0; step < steps; step++) {
    memset(next_v, 0, n * sizeof(double));
    memset(next_v + (n - 1) * n, 0, n * sizeof(double));
    memcpy(next_u, u, n * sizeof(double));
    memcpy(next_u + (n - 1) * n, u + (n - 1) * n, n * sizeof(double));
#pragma omp parallel for schedule(static)
    for (int64_t i = 1; i < n - 1; i++) {
      const double *row = u + i * n, *speed = v + i * n;
      double *out_u = next_u + i * n, *out_v = next_v + i * n;
      out_v[0] = out_v[n - 1] = 0.0;
      out_u[0] = row[0], out_u[n - 1] = row[n - 1];
      for (int64_t j = 1; j < n - 1; j++) {
        double laplacian = row[j - n] + row[j + n] + row[j - 1] + row[j + 1] - 4.0 * row[j];
        double kept = (1.0 - damping) * speed[j];
        out_v[j] = kept + c2 * laplacian;
        out_u[j] = row[j] + kept + c2 * laplacian;
      }
    }
    swap(&u, &next_u);
    swap(&v, &next_v);
  }
  printf("%.17g\n", sum(u, n * n) + sum(v, n * n));
}

/* Prints the count of the sites of a board that are set. */
static void print_count(const uint8_t *board) {
  int64_t total = 0;
  for (int64_t s = 0; s < n * n; s++) total += board[s];
  printf("%lld\n", (long long)total);
}

static uint8_t *sow_board(int64_t below) {
  uint8_t *board = aligned(n * n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++)
      board[i * n + j] = (i * i * 31 + j * j * 17 + i * j) % 7 < below;
  return board;
}

/* A site is set where the count of its window passes `rule`. */
#define WINDOW_COUNTS(rule, below)                                                              \
  do {                                                                                          \
    uint8_t *board = sow_board(below), *next = aligned(n * n);                                  \
    for (long step = 0; step < steps; step++) {                                                 \
      _Pragma("omp parallel for schedule(static)") for (int64_t i = 0; i < n; i++) {            \
        const uint8_t *up = board + before(i, n) * n, *row = board + i * n,                     \
                      *down = board + after(i, n) * n;                                          \
        uint8_t *out = next + i * n;                                                            \
        out[0] = rule(window(up, row, down, n - 1, 0, 1));                                      \
        for (int64_t j = 1; j < n - 1; j++) out[j] = rule(window(up, row, down, j - 1, j, j + 1)); \
        out[n - 1] = rule(window(up, row, down, n - 2, n - 1, 0));                              \
      }                                                                                         \
      uint8_t *held = board;                                                                    \
      board = next;                                                                             \
      next = held;                                                                              \
    }                                                                                           \
    print_count(board);                                                                         \
  } while (0)

/* Counted in bytes, so that the loop over a row runs as many sites side by side as a vector holds
   bytes. */
static inline uint8_t window(const uint8_t *up, const uint8_t *row, const uint8_t *down,
                             int64_t left, int64_t j, int64_t right) {
  return (uint8_t)(up[left] + up[j] + up[right] + row[left] + row[j] + row[right] + down[left] +
                   down[j] + down[right]);
}

/* Some of the window is set but not all, and an odd number of it. */
static inline uint8_t odd_edge(uint8_t k) { return (k > 0) & (k < 9) & k; }

static inline uint8_t band(uint8_t k) { return (k > 2) & (k < 7); }

static void edges(long steps) { WINDOW_COUNTS(odd_edge, 2); }

static void banded(long steps) { WINDOW_COUNTS(band, 3); }

static void tilted(long steps) {
  uint8_t *board = sow_board(3), *next = aligned(n * n);
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      const uint8_t *up = board + before(i, n) * n, *row = board + i * n,
                    *down = board + after(i, n) * n;
      uint8_t *out = next + i * n;
#define SITE(j, left, right)                                                                    \
  do {                                                                                          \
    uint8_t above = up[left] + up[j] + up[right], below = down[left] + down[j] + down[right];   \
    out[j] = (above > below) | ((above == below) & row[j]);                                     \
  } while (0)
      SITE(0, n - 1, 1);
      for (int64_t j = 1; j < n - 1; j++) SITE(j, j - 1, j + 1);
      SITE(n - 1, n - 2, 0);
#undef SITE
    }
    uint8_t *held = board;
    board = next;
    next = held;
  }
  print_count(board);
}

/* Each step of the document is one update: the middle, then the rim, in turn. */
static void driven_rim(long steps) {
  double *u = grid(n * n), *next = grid(n * n);
  double t = 0.0;
  memset(u, 0, n * n * sizeof(double));
  for (long step = 0; step < steps; step++) {
    if (step % 2 == 0) {
      t += 0.01;
      copy_rim(u, next, n);
#pragma omp parallel for schedule(static)
      for (int64_t i = 1; i < n - 1; i++) {
        const double *row = u + i * n;
        double *out = next + i * n;
        for (int64_t j = 1; j < n - 1; j++)
          out[j] = row[j] + 0.2 * (row[j - n] + row[j + n] + row[j - 1] + row[j + 1] - 4.0 * row[j]);
      }
      swap(&u, &next);
    } else {
      /* The rim takes the time that the update of the middle has just written. */
      const double held = t;
      for (int64_t j = 0; j < n; j++) {
        u[j] = sin(held + 0.01 * j);
        u[(n - 1) * n + j] = sin(held + 0.01 * (n - 1 + j));
      }
      for (int64_t i = 1; i < n - 1; i++) {
        u[i * n] = sin(held + 0.01 * i);
        u[i * n + n - 1] = sin(held + 0.01 * (i + n - 1));
      }
    }
  }
  printf("%.17g %.17g\n", t, sum(u, n * n));
}

static void two_pass(long steps) {
  double *u = grid(n * n), *across = grid(n * n), *next = grid(n * n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++)
      u[i * n + j] = (i * i * 31 + j * j * 17 + i * j) % 7 < 3 ? 1.0 : 0.0;
  for (long step = 0; step < steps; step++) {
#pragma omp parallel
    {
#pragma omp for schedule(static)
      for (int64_t i = 0; i < n; i++) {
        const double *row = u + i * n;
        double *out = across + i * n;
        out[0] = (row[n - 1] + 2.0 * row[0] + row[1]) / 4.0;
        for (int64_t j = 1; j < n - 1; j++) out[j] = (row[j - 1] + 2.0 * row[j] + row[j + 1]) / 4.0;
        out[n - 1] = (row[n - 2] + 2.0 * row[n - 1] + row[0]) / 4.0;
      }
#pragma omp for schedule(static)
      for (int64_t i = 0; i < n; i++) {
        const double *up = across + before(i, n) * n, *row = across + i * n,
                     *down = across + after(i, n) * n, *here = u + i * n;
        double *out = next + i * n;
        for (int64_t j = 0; j < n; j++) {
          double blurred = (up[j] + 2.0 * row[j] + down[j]) / 4.0;
          out[j] = here[j] + 0.5 * (blurred - here[j]);
        }
      }
    }
    swap(&u, &next);
  }
  printf("%.17g\n", sum(u, n * n));
}

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  if (!strcmp(argv[1], "damped_wave")) damped_wave(steps);
  else if (!strcmp(argv[1], "edges")) edges(steps);
  else if (!strcmp(argv[1], "banded")) banded(steps);
  else if (!strcmp(argv[1], "tilted")) tilted(steps);
  else if (!strcmp(argv[1], "driven_rim")) driven_rim(steps);
  else if (!strcmp(argv[1], "two_pass")) two_pass(steps);
  else return 2;
  return 0;
}
