/* Times the C that sorvel emits for stencil.sorv, which is included before this file, against the
   loop that one would write by hand. Prints the best time of a step of each, in milliseconds. */

#include <time.h>

#include "heat_by_hand.h"

enum { side = 256, sites = side * side, steps = 200, rounds = 15 };

static void emitted(const double *u, double *next, int64_t n) {
  u_state state = {.u_0 = u, .u_n = n * n, .u_ext = {n, n}, .u_out_0 = next, .u_out_n = n * n};
  u_step(&state);
}

typedef void Step(const double *, double *, int64_t);

/* Leaves the last field in `planes[0]`. */
static double timed(Step *volatile step, double planes[2][sites]) {
  for (int site = 0; site < sites; site++) planes[0][site] = sin(0.01 * site);
  clock_t begun = clock();
  for (int k = 0; k < steps; k++) step(planes[k % 2], planes[1 - k % 2], side);
  return 1e3 * (clock() - begun) / CLOCKS_PER_SEC / steps;
}

int main(void) {
  static double ours[2][sites], theirs[2][sites];
  double best_emitted = INFINITY, best_by_hand = INFINITY;
  for (int round = 0; round < rounds; round++) {
    best_emitted = fmin(best_emitted, timed(emitted, ours));
    best_by_hand = fmin(best_by_hand, timed(heat_by_hand, theirs));
  }
  printf("%g %g\n", best_emitted, best_by_hand);
  return memcmp(ours[0], theirs[0], sizeof ours[0]) != 0;
}
