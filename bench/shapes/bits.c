/* Int rules written as a newcomer writes them, by hand: `bits NAME STEPS` takes so many steps and
   prints what the document's `main` does. A ring's wrap is worked out apart from its middle; built
   with OpenMP, each step is shared out, in rows taken in turn where sites differ in cost. */

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "peer.h"

/* A ring of cells under rule 110, each next state the rule's bit that the neighbourhood spells. */
static void rule_bits(long steps) {
  enum { n = 400000, rule = 110 };
  int64_t *cells = ints(n), *next = ints(n);
  for (int64_t i = 0; i < n; i++) cells[i] = (i * i * 7 + 3 * i) % 13 < 5;
  for (long step = 0; step < steps; step++) {
    next[0] = (rule >> (4 * cells[n - 1] + 2 * cells[0] + cells[1])) & 1;
#pragma omp parallel for schedule(static)
    for (int64_t i = 1; i < n - 1; i++)
      next[i] = (rule >> (4 * cells[i - 1] + 2 * cells[i] + cells[i + 1])) & 1;
    next[n - 1] = (rule >> (4 * cells[n - 2] + 2 * cells[n - 1] + cells[0])) & 1;
    swap_ints(&cells, &next);
  }
  printf("%ld\n", (long)total_of(cells, n));
}

/* A ring of Lehmer generators, each stirred by the high bits of its right-hand neighbour. */
static void lehmer(long steps) {
  enum { n = 200000 };
  const int64_t modulus = 2147483647;
  int64_t *seed = ints(n), *next = ints(n);
  for (int64_t i = 0; i < n; i++) seed[i] = 1 + i * 7919 % (modulus - 1);
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n - 1; i++) next[i] = (seed[i] * 48271 + seed[i + 1] / 65536) % modulus;
    next[n - 1] = (seed[n - 1] * 48271 + seed[0] / 65536) % modulus;
    swap_ints(&seed, &next);
  }
  int64_t total = 0, low = 0;
  for (int64_t i = 0; i < n; i++) total += seed[i], low += seed[i] < modulus / 2;
  printf("[%ld, %ld]\n", (long)total, (long)low);
}

static inline int64_t digit_sum(int64_t a) {
  int64_t total = 0;
  for (; a > 0; a /= 10) total += a % 10;
  return total;
}

/* Numbers stepped by three times themselves and the sum of their digits, below a million and three.
 */
static void digits(long steps) {
  enum { n = 100000 };
  int64_t *u = ints(n), *next = ints(n);
  for (int64_t i = 0; i < n; i++) u[i] = 1 + i * 7907 % 1000000;
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(dynamic, 4096)
    for (int64_t i = 0; i < n; i++) next[i] = (3 * u[i] + digit_sum(u[i])) % 1000003;
    swap_ints(&u, &next);
  }
  printf("%ld\n", (long)total_of(u, n));
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  if (!strcmp(argv[1], "rule_bits"))
    rule_bits(steps);
  else if (!strcmp(argv[1], "lehmer"))
    lehmer(steps);
  else if (!strcmp(argv[1], "digits"))
    digits(steps);
  else
    return 2;
  return 0;
}
