/* The batches of shapes_bench, written by hand: `batches NAME STEPS` takes so many steps and
   prints a sum over the fields. The torus wraps once a row, and at the two edge columns apart,
   so that the inner loops hold no division; a row that reads and writes several planes is a
   function of its own whose planes are `restrict`, which lets it vectorise. Built with OpenMP,
   the rows of each step are shared out. */

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "peer.h"

enum { n = 256 };

/* The four neighbours of column j of a row, the wrap taken where j is an edge. */
#define NEAR(f, up, row, down, j, left, right) \
  ((f)[(up) + (j)] + (f)[(down) + (j)] + (f)[(row) + (left)] + (f)[(row) + (right)])

static void gray_scott_row(const double *restrict a, const double *restrict b, double *restrict na,
                           double *restrict nb, int64_t up, int64_t row, int64_t down) {
  const double feed = 0.037, kill = 0.06;
#define GRAY_SCOTT(j, left, right)                                                        \
  {                                                                                      \
    double here = a[row + (j)], there = b[row + (j)];                                     \
    double abb = here * there * there;                                                    \
    double la = NEAR(a, up, row, down, j, left, right) - 4.0 * here;                      \
    double lb = NEAR(b, up, row, down, j, left, right) - 4.0 * there;                     \
    na[row + (j)] = here + 0.2 * la - abb + feed * (1.0 - here);                          \
    nb[row + (j)] = there + 0.1 * lb + abb - (feed + kill) * there;                       \
  }
  GRAY_SCOTT(0, n - 1, 1)
  for (int64_t j = 1; j < n - 1; j++) GRAY_SCOTT(j, j - 1, j + 1)
  GRAY_SCOTT(n - 1, n - 2, 0)
}

static void gray_scott(long steps) {
  double *a = grid(n * n), *b = grid(n * n), *na = grid(n * n), *nb = grid(n * n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) {
      a[i * n + j] = 1.0;
      b[i * n + j] = llabs(i - n / 2) < 10 && llabs(j - n / 2) < 10 ? 0.25 : 0.0;
    }
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++)
      gray_scott_row(a, b, na, nb, (i + n - 1) % n * n, i * n, (i + 1) % n * n);
    swap(&a, &na);
    swap(&b, &nb);
  }
  printf("%.17g\n", sum(a, n * n) + sum(b, n * n));
}

static void prey_row(const double *restrict p, const double *restrict h, double *restrict np,
                     double *restrict nh, int64_t up, int64_t row, int64_t down) {
  const double dt = 0.01;
#define PREY(j, left, right)                                                                   \
  {                                                                                            \
    double here = p[row + (j)], there = h[row + (j)];                                          \
    np[row + (j)] =                                                                            \
        here + dt * (0.5 * (NEAR(p, up, row, down, j, left, right) - 4.0 * here) +             \
                     here * (1.0 - there));                                                    \
    nh[row + (j)] =                                                                            \
        there + dt * (0.2 * (NEAR(h, up, row, down, j, left, right) - 4.0 * there) +           \
                      there * (here - 1.0));                                                   \
  }
  PREY(0, n - 1, 1)
  for (int64_t j = 1; j < n - 1; j++) PREY(j, j - 1, j + 1)
  PREY(n - 1, n - 2, 0)
}

static void prey(long steps) {
  double *p = grid(n * n), *h = grid(n * n), *np = grid(n * n), *nh = grid(n * n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) {
      p[i * n + j] = 1.0 + 0.5 * sin(0.1 * i) * cos(0.13 * j);
      h[i * n + j] = 0.5 + 0.25 * cos(0.07 * i + 0.2 * j);
    }
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++)
      prey_row(p, h, np, nh, (i + n - 1) % n * n, i * n, (i + 1) % n * n);
    swap(&p, &np);
    swap(&h, &nh);
  }
  printf("%.17g\n", sum(p, n * n) + sum(h, n * n));
}

static void ripple(long steps) {
  const double dt = 0.2;
  double *h = grid(n * n), *v = grid(n * n), *nh = grid(n * n), *nv = grid(n * n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) {
      h[i * n + j] = exp(-0.01 * (double)((i - 128) * (i - 128) + (j - 128) * (j - 128)));
      v[i * n + j] = 0.0;
    }
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      int64_t up = (i + n - 1) % n * n, row = i * n, down = (i + 1) % n * n;
#define RIPPLE(j, left, right)                                                             \
  {                                                                                        \
    nh[row + (j)] = h[row + (j)] + dt * v[row + (j)];                                      \
    nv[row + (j)] =                                                                        \
        v[row + (j)] + dt * (NEAR(h, up, row, down, j, left, right) - 4.0 * h[row + (j)]); \
  }
      RIPPLE(0, n - 1, 1)
      for (int64_t j = 1; j < n - 1; j++) RIPPLE(j, j - 1, j + 1)
      RIPPLE(n - 1, n - 2, 0)
    }
    swap(&h, &nh);
    swap(&v, &nv);
  }
  printf("%.17g\n", sum(h, n * n) + sum(v, n * n));
}

/* One row of the three species; the planes are distinct, which lets the row vectorise. */
static void rock_paper_scissors_row(const double *restrict r, const double *restrict p,
                                    const double *restrict q, double *restrict nr,
                                    double *restrict np, double *restrict nq, int64_t up,
                                    int64_t row, int64_t down, double dt) {
#define RPS(j, left, right)                                                    \
  {                                                                            \
    double a = r[row + (j)], b = p[row + (j)], c = q[row + (j)];               \
    double la = NEAR(r, up, row, down, j, left, right) - 4.0 * a;              \
    double lb = NEAR(p, up, row, down, j, left, right) - 4.0 * b;              \
    double lc = NEAR(q, up, row, down, j, left, right) - 4.0 * c;              \
    nr[row + (j)] = a + dt * (0.2 * la + a * (1.0 - a - b - c) - 2.0 * a * b); \
    np[row + (j)] = b + dt * (0.2 * lb + b * (1.0 - a - b - c) - 2.0 * b * c); \
    nq[row + (j)] = c + dt * (0.2 * lc + c * (1.0 - a - b - c) - 2.0 * c * a); \
  }
  RPS(0, n - 1, 1)
  for (int64_t j = 1; j < n - 1; j++) RPS(j, j - 1, j + 1)
  RPS(n - 1, n - 2, 0)
}

static void rock_paper_scissors(long steps) {
  const double dt = 0.05;
  double *r = grid(n * n), *p = grid(n * n), *q = grid(n * n), *nr = grid(n * n), *np = grid(n * n), *nq = grid(n * n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) {
      r[i * n + j] = 0.4 + 0.2 * sin(0.11 * i + 0.05 * j);
      p[i * n + j] = 0.3 + 0.2 * cos(0.07 * i - 0.13 * j);
      q[i * n + j] = 0.3 + 0.1 * sin(0.02 * (double)(i * j));
    }
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++)
      rock_paper_scissors_row(r, p, q, nr, np, nq, (i + n - 1) % n * n, i * n, (i + 1) % n * n,
                              dt);
    swap(&r, &nr);
    swap(&p, &np);
    swap(&q, &nq);
  }
  printf("%.17g\n", sum(r, n * n) + sum(p, n * n) + sum(q, n * n));
}

/* The plate lets nothing through its edges: a neighbour past one is the site at the edge. */
static void fitzhugh(long steps) {
  const double dt = 0.02;
  double *v = grid(n * n), *w = grid(n * n), *nv = grid(n * n), *nw = grid(n * n);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) {
      v[i * n + j] = i < 20 ? 1.0 : -1.2;
      w[i * n + j] = j < 128 ? 0.3 : -0.6;
    }
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      int64_t up = (i == 0 ? 0 : i - 1) * n, row = i * n, down = (i == n - 1 ? n - 1 : i + 1) * n;
#define FITZHUGH(j, left, right)                                                \
  {                                                                             \
    double here = v[row + (j)], slow = w[row + (j)];                            \
    double lap = NEAR(v, up, row, down, j, left, right) - 4.0 * here;           \
    nv[row + (j)] = here + dt * (lap + here - here * here * here / 3.0 - slow); \
    nw[row + (j)] = slow + dt * 0.08 * (here + 0.7 - 0.8 * slow);               \
  }
      FITZHUGH(0, 0, 1)
      for (int64_t j = 1; j < n - 1; j++) FITZHUGH(j, j - 1, j + 1)
      FITZHUGH(n - 1, n - 2, n - 1)
    }
    swap(&v, &nv);
    swap(&w, &nw);
  }
  printf("%.17g\n", sum(v, n * n) + sum(w, n * n));
}

typedef struct {
  double x, y;
} pair;

/* One row of the height and the momentum; the planes are distinct, which lets it vectorise. */
static void shallow_row(const double *restrict h, const pair *restrict m, double *restrict nh,
                        pair *restrict nm, int64_t up, int64_t row, int64_t down, double by,
                        double pull) {
#define SHALLOW(j, left, right)                                                           \
  {                                                                                       \
    nh[row + (j)] = h[row + (j)] - by * (m[down + (j)].x - m[up + (j)].x +                \
                                         m[row + (right)].y - m[row + (left)].y);         \
    nm[row + (j)].x = m[row + (j)].x - pull * (h[down + (j)] - h[up + (j)]);              \
    nm[row + (j)].y = m[row + (j)].y - pull * (h[row + (right)] - h[row + (left)]);       \
  }
  SHALLOW(0, n - 1, 1)
  for (int64_t j = 1; j < n - 1; j++) SHALLOW(j, j - 1, j + 1)
  SHALLOW(n - 1, n - 2, 0)
}

static void shallow(long steps) {
  const double dt = 0.1, gravity = 1.0;
  double *h = grid(n * n), *nh = grid(n * n);
  pair *m = aligned_alloc(64, n * n * sizeof(pair)), *nm = aligned_alloc(64, n * n * sizeof(pair));
  if (!m || !nm) exit(1);
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) {
      h[i * n + j] =
          1.0 + 0.1 * exp(-0.01 * (double)((i - 100) * (i - 100) + (j - 140) * (j - 140)));
      m[i * n + j] = (pair){0.0, 0.0};
    }
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++)
      shallow_row(h, m, nh, nm, (i + n - 1) % n * n, i * n, (i + 1) % n * n, 0.5 * dt,
                  0.5 * dt * gravity);
    swap(&h, &nh);
    pair *held = m;
    m = nm;
    nm = held;
  }
  double total = 0;
  for (int64_t s = 0; s < n * n; s++) total += m[s].x * m[s].x + m[s].y * m[s].y;
  printf("%.17g\n", sum(h, n * n) + total);
}

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  if (!strcmp(argv[1], "gray_scott")) gray_scott(steps);
  else if (!strcmp(argv[1], "prey")) prey(steps);
  else if (!strcmp(argv[1], "ripple")) ripple(steps);
  else if (!strcmp(argv[1], "rock_paper_scissors")) rock_paper_scissors(steps);
  else if (!strcmp(argv[1], "fitzhugh")) fitzhugh(steps);
  else if (!strcmp(argv[1], "shallow")) shallow(steps);
  else return 2;
  return 0;
}
