/* The rules on a torus of Bools of shapes_bench, written by hand: `boards NAME STEPS` takes so
   many steps and prints the count of the sites that are on. The board is kept in bytes, a byte a
   site, and the wrap is worked out once a row, for its two edge columns, so that the loop over the
   middle of a row reads plain offsets and vectorises; built with OpenMP, the rows of each step are
   shared out. */

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { n = 512 };

static uint8_t board_a[n * n], board_b[n * n], *board = board_a, *next_board = board_b;

static void sow(int64_t below) {
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++)
      board[i * n + j] = (i * i * 31 + j * j * 17 + i * j) % 7 < below;
}

/* Life, from the rows above, at and below a site and its columns. */
static inline uint8_t life(const uint8_t* up, const uint8_t* row, const uint8_t* down, int64_t left,
                           int64_t j, int64_t right) {
  uint8_t k =
      up[left] + up[j] + up[right] + row[left] + row[right] + down[left] + down[j] + down[right];
  return (k == 3) | ((k == 2) & row[j]);
}

/* At least three of a site and its four neighbours, turned over on the diagonals of a square
   that moves with the turn. */
static inline uint8_t majority(const uint8_t* up, const uint8_t* row, const uint8_t* down,
                               int64_t left, int64_t j, int64_t right, int64_t i, int64_t turn) {
  uint8_t five = up[j] + down[j] + row[left] + row[j] + row[right];
  return (five >= 3) ^ ((i + j + turn) % 64 == 0);
}

#define STEP_BOARD(rule, ...)                                                         \
  do {                                                                                \
    _Pragma("omp parallel for schedule(static)") for (int64_t i = 0; i < n; i++) {    \
      const uint8_t *up = board + (i == 0 ? n - 1 : i - 1) * n, *row = board + i * n; \
      const uint8_t* down = board + (i == n - 1 ? 0 : i + 1) * n;                     \
      uint8_t* out = next_board + i * n;                                              \
      out[0] = rule(up, row, down, n - 1, 0, 1 __VA_ARGS__);                          \
      for (int64_t j = 1; j < n - 1; j++)                                             \
        out[j] = rule(up, row, down, j - 1, j, j + 1 __VA_ARGS__);                    \
      out[n - 1] = rule(up, row, down, n - 2, n - 1, 0 __VA_ARGS__);                  \
    }                                                                                 \
    uint8_t* held = board;                                                            \
    board = next_board;                                                               \
    next_board = held;                                                                \
  } while (0)

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  if (!strcmp(argv[1], "life")) {
    sow(3);
    for (long step = 0; step < steps; step++) STEP_BOARD(life);
  } else if (!strcmp(argv[1], "majority")) {
    sow(4);
    for (long step = 0; step < steps; step++) STEP_BOARD(majority, , i, step);
  } else
    return 2;
  int64_t total = 0;
  for (int64_t site = 0; site < n * n; site++) total += board[site];
  printf("%lld\n", (long long)total);
  return 0;
}
