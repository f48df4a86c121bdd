/* Particles and pairs as a newcomer writes them, by hand: `particles NAME STEPS` takes so many
   steps and prints the document's answer. The particles' update is shared out over OpenMP's
   threads; the ends of the chain are taken out of its loop. */

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "peer.h"

typedef struct {
  double x, y;
} vector;

static vector* vectors(int64_t n) { return aligned(n * sizeof(vector)); }

static void swap_vectors(vector** a, vector** b) {
  vector* held = *a;
  *a = *b;
  *b = held;
}

static double squared_speeds(const vector* v, int64_t n) {
  double total = 0.0;
  for (int64_t i = 0; i < n; i++) total += v[i].x * v[i].x + v[i].y * v[i].y;
  return total;
}

/* The pull on a mass at `from` of the spring to `to`. */
static inline vector spring(vector from, vector to, double stiff, double rest) {
  double dx = to.x - from.x, dy = to.y - from.y;
  double r = sqrt(dx * dx + dy * dy);
  double f = stiff * (r - rest) / r;
  return (vector){f * dx, f * dy};
}

static void springs(long steps) {
  enum { n = 20000 };
  const double dt = 0.001, rest = 0.01, stiff = 50.0;
  vector *p = vectors(n), *v = vectors(n), *np = vectors(n), *nv = vectors(n);
  for (int64_t i = 0; i < n; i++)
    p[i] = (vector){0.0125 * i, 0.002 * sin(0.1 * i)}, v[i] = (vector){0.0, 0.0};
  for (long step = 0; step < steps; step++) {
    vector first = spring(p[0], p[1], stiff, rest);
    nv[0] = (vector){v[0].x + dt * first.x, v[0].y + dt * first.y};
    vector last = spring(p[n - 1], p[n - 2], stiff, rest);
    nv[n - 1] = (vector){v[n - 1].x + dt * last.x, v[n - 1].y + dt * last.y};
#pragma omp parallel for schedule(static)
    for (int64_t i = 1; i < n - 1; i++) {
      vector left = spring(p[i], p[i - 1], stiff, rest),
             right = spring(p[i], p[i + 1], stiff, rest);
      nv[i] = (vector){v[i].x + dt * (left.x + right.x), v[i].y + dt * (left.y + right.y)};
    }
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) np[i] = (vector){p[i].x + dt * v[i].x, p[i].y + dt * v[i].y};
    swap_vectors(&p, &np);
    swap_vectors(&v, &nv);
  }
  printf("%.17g\n", squared_speeds(v, n));
}

static void walls(long steps) {
  enum { n = 20000 };
  const double dt = 0.001;
  vector *p = vectors(n), *v = vectors(n);
  for (int64_t i = 0; i < n; i++) {
    p[i] = (vector){0.5 + 0.4 * sin(1.3 * i), 0.5 + 0.4 * cos(0.7 * i)};
    v[i] = (vector){cos(2.1 * i), sin(3.7 * i)};
  }
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      vector was = v[i];
      double x = p[i].x + dt * was.x, y = p[i].y + dt * was.y;
      p[i] = (vector){p[i].x + dt * was.x, p[i].y + dt * was.y};
      v[i] = (vector){x < 0.0 || x > 1.0 ? -was.x : was.x, y < 0.0 || y > 1.0 ? -was.y : was.y};
    }
  }
  double total = 0.0;
  for (int64_t i = 0; i < n; i++) total += p[i].x + p[i].y;
  printf("%.17g\n", total);
}

static void shortrange(long steps) {
  enum { n = 1024 };
  const double dt = 0.0001, cut = 0.01;
  vector *p = vectors(n), *v = vectors(n), *np = vectors(n);
  for (int64_t i = 0; i < n; i++) {
    p[i] = (vector){0.03125 * (i % 32) + 0.003 * sin(1.7 * i),
                    0.03125 * (i / 32) + 0.003 * cos(2.3 * i)};
    v[i] = (vector){0.0, 0.0};
  }
  for (long step = 0; step < steps; step++) {
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
      double sx = 0.0, sy = 0.0;
      for (int64_t j = 0; j < n; j++) {
        double dx = p[i].x - p[j].x, dy = p[i].y - p[j].y;
        double r2 = dx * dx + dy * dy + 0.0001;
        if (r2 < cut) {
          double f = (cut - r2) / (r2 * r2);
          sx += f * dx, sy += f * dy;
        }
      }
      np[i] = (vector){p[i].x + dt * v[i].x, p[i].y + dt * v[i].y};
      v[i] = (vector){v[i].x + dt * sx, v[i].y + dt * sy};
    }
    swap_vectors(&p, &np);
  }
  printf("%.17g\n", squared_speeds(v, n));
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  if (!strcmp(argv[1], "springs"))
    springs(steps);
  else if (!strcmp(argv[1], "walls"))
    walls(steps);
  else if (!strcmp(argv[1], "shortrange"))
    shortrange(steps);
  else
    return 2;
  return 0;
}
