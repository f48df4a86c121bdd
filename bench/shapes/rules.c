/* Int work at each site, by hand: `rules NAME STEPS` takes so many steps and prints a sum over the
   state. A rule read from a table by the index that a cell's neighbours spell, the wrap of the
   ring worked apart so that the inner loop reads its neighbours at plain offsets, and a walk down
   short links at each site; built with OpenMP, each step's loop is shared out. */

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "peer.h"

static void elementary(long steps) {
  enum { n = 400000 };
  static const int64_t rule[8] = {0, 1, 1, 1, 1, 0, 0, 0};
  int64_t *c = ints(n), *next = ints(n);
  for (int64_t i = 0; i < n; i++) c[i] = (i * i * 7 + 3 * i) % 11 < 4;
  for (long step = 0; step < steps; step++) {
    next[0] = rule[4 * c[n - 1] + 2 * c[0] + c[1]];
    next[n - 1] = rule[4 * c[n - 2] + 2 * c[n - 1] + c[0]];
#pragma omp parallel for schedule(static)
    for (int64_t i = 1; i < n - 1; i++) next[i] = rule[4 * c[i - 1] + 2 * c[i] + c[i + 1]];
    swap_ints(&c, &next);
  }
  printf("%ld\n", (long)total_of(c, n));
}

static void totalistic(long steps) {
  enum { n = 400000 };
  static const int64_t rule[6] = {0, 1, 0, 1, 1, 0};
  int64_t *c = ints(n), *next = ints(n);
  for (int64_t i = 0; i < n; i++) c[i] = (i * i * 5 + 7 * i) % 13 < 6;
  for (long step = 0; step < steps; step++) {
    for (int64_t i = 0; i < 2; i++) {
      next[i] = rule[c[(i + n - 2) % n] + c[(i + n - 1) % n] + c[i] + c[i + 1] + c[i + 2]];
      int64_t j = n - 1 - i;
      next[j] = rule[c[j - 2] + c[j - 1] + c[j] + c[(j + 1) % n] + c[(j + 2) % n]];
    }
#pragma omp parallel for schedule(static)
    for (int64_t i = 2; i < n - 2; i++)
      next[i] = rule[c[i - 2] + c[i - 1] + c[i] + c[i + 1] + c[i + 2]];
    swap_ints(&c, &next);
  }
  printf("%ld\n", (long)total_of(c, n));
}

/* Each site follows its links to the first site that is a multiple of eight; a link goes one to
   three sites back, by a remainder that the count of steps moves on. */
static void chase(long steps) {
  enum { n = 200000 };
  int64_t* depth = ints(n);
  for (long step = 0; step < steps; step++) {
    const int64_t t = step;
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      int64_t at = i, k = 0;
      while (at % 8 != 0 && k < 64) at -= 1 + ((at * 5 + t) % 3 + 3) % 3, k++;
      depth[i] = k;
    }
  }
  printf("%ld\n", (long)total_of(depth, n));
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  if (!strcmp(argv[1], "elementary"))
    elementary(steps);
  else if (!strcmp(argv[1], "totalistic"))
    totalistic(steps);
  else if (!strcmp(argv[1], "chase"))
    chase(steps);
  else
    return 2;
  return 0;
}
