/* The ordinary differential equations of shapes_bench, written by hand: `odes NAME STEPS` takes
   so many steps and prints the sum of the state. A step depends on the one before, so there is
   nothing to share out, and a run on eight cores is a run on one. */

#include <complex.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void lorenz(long steps) {
  const double dt = 0.0001;
  double x = 1.0, y = 1.0, z = 1.0;
  for (long step = 0; step < steps; step++) {
    double nx = x + dt * (10.0 * (y - x));
    double ny = y + dt * (x * (28.0 - z) - y);
    double nz = z + dt * (x * y - 8.0 / 3.0 * z);
    x = nx, y = ny, z = nz;
  }
  printf("%.17g\n", x + y + z);
}

static void rossler(long steps) {
  const double dt = 0.001;
  double x = 1.0, y = 0.0, z = 0.0;
  for (long step = 0; step < steps; step++) {
    double hx = x + 0.5 * dt * (-y - z);
    double hy = y + 0.5 * dt * (x + 0.2 * y);
    double hz = z + 0.5 * dt * (0.2 + z * (x - 5.7));
    x = x + dt * (-hy - hz);
    y = y + dt * (hx + 0.2 * hy);
    z = z + dt * (0.2 + hz * (hx - 5.7));
  }
  printf("%.17g\n", x + y + z);
}

static void oscillator(long steps) {
  const double dt = 0.0001, mu = 2.0;
  double x = 0.5, v = 0.0;
  for (long step = 0; step < steps; step++) {
    double nx = x + dt * v;
    v = v + dt * (mu * (1.0 - x * x) * v - x);
    x = nx;
  }
  printf("%.17g\n", x + v);
}

static void bounce(long steps) {
  const double dt = 0.0001;
  double h = 1.0, v = 0.0;
  long bounces = 0;
  for (long step = 0; step < steps; step++) {
    double next = h + dt * v;
    if (next < 0.0) {
      h = -next, v = -v, bounces++;
    } else {
      h = next, v = v - dt * 9.81;
    }
  }
  printf("%.17g\n", h + v + (double)bounces);
}

static void neuron(long steps) {
  const double dt = 0.0001, drive = 1.5;
  double v = 0.0;
  long spikes = 0;
  for (long step = 0; step < steps; step++) {
    double rise = v + dt * (drive - v) / 0.02;
    if (rise >= 1.0) {
      v = 0.0, spikes++;
    } else {
      v = rise;
    }
  }
  printf("%.17g\n", v + (double)spikes);
}

static void rotor(long steps) {
  const double dt = 0.0001, pi = 3.14159265358979323846;
  double a = 0.0, w = 0.0;
  for (long step = 0; step < steps; step++) {
    w = w + dt * (1.2 - 0.1 * w - sin(a));
    a = a + dt * w;
    if (a >= pi) a = a - 2.0 * pi;
  }
  printf("%.17g\n", a + w);
}

static void landau(long steps) {
  const double dt = 0.0001;
  double x = 0.1, y = 0.0;
  for (long step = 0; step < steps; step++) {
    double gx = dt * (1.0 - (x * x + y * y)), gy = dt * 3.0;
    double nx = x + (gx * x - gy * y);
    double ny = y + (gx * y + gy * x);
    x = nx, y = ny;
  }
  printf("%.17g\n", x + y);
}

static void turn(long steps) {
  double a = 1.0, b = 0.0, c = 0.0, d = 1.0;
  const double p = 0.99995, q = -0.0099998, r = 0.0099998, s = 0.99995;
  for (long step = 0; step < steps; step++) {
    double na = a * p + b * r, nb = a * q + b * s;
    double nc = c * p + d * r, nd = c * q + d * s;
    a = na, b = nb, c = nc, d = nd;
  }
  printf("%.17g\n", a + c);
}

static void frame(long steps) {
  const double dt = 0.0001;
  const double w00 = 0.0, w01 = -0.3, w02 = 0.2;
  const double w10 = 0.3, w11 = 0.0, w12 = -0.1;
  const double w20 = -0.2, w21 = 0.1, w22 = 0.0;
  double a = 1.0, b = 0.0, c = 0.0, d = 0.0, e = 1.0, f = 0.0, g = 0.0, h = 0.0, k = 1.0;
  for (long step = 0; step < steps; step++) {
    double na = a + dt * (a * w00 + b * w10 + c * w20);
    double nb = b + dt * (a * w01 + b * w11 + c * w21);
    double nc = c + dt * (a * w02 + b * w12 + c * w22);
    double nd = d + dt * (d * w00 + e * w10 + f * w20);
    double ne = e + dt * (d * w01 + e * w11 + f * w21);
    double nf = f + dt * (d * w02 + e * w12 + f * w22);
    double ng = g + dt * (g * w00 + h * w10 + k * w20);
    double nh = h + dt * (g * w01 + h * w11 + k * w21);
    double nk = k + dt * (g * w02 + h * w12 + k * w22);
    a = na, b = nb, c = nc, d = nd, e = ne, f = nf, g = ng, h = nh, k = nk;
  }
  printf("%.17g\n", a + e + k + c);
}

static void kepler(long steps) {
  const double dt = 0.0001;
  double x = 1.0, y = 0.0, u = 0.0, w = 1.2;
  for (long step = 0; step < steps; step++) {
    double nx = x + dt * u, ny = y + dt * w;
    double r2 = nx * nx + ny * ny;
    double f = -1.0 / (r2 * sqrt(r2));
    u = u + dt * (f * nx), w = w + dt * (f * ny);
    x = nx, y = ny;
  }
  printf("%.17g\n", x + y + u + w);
}

static inline double complex times(double complex a, double complex b) {
  return CMPLX(creal(a) * creal(b) - cimag(a) * cimag(b),
               creal(a) * cimag(b) + cimag(a) * creal(b));
}

static void phasor(long steps) {
  const double dt = 0.0001;
  double complex z = 1.0;
  for (long step = 0; step < steps; step++) {
    z = times(z, cexp(CMPLX(-dt * creal(z) * creal(z), dt * 3.0)));
  }
  printf("%.17g\n", creal(z) + cimag(z));
}

static void phases(long steps) {
  const double dt = 0.0001;
  double complex a = 1.0, b = CMPLX(0.0, 1.0);
  for (long step = 0; step < steps; step++) {
    double complex na = times(a, cexp(CMPLX(0.0, dt * (1.0 + cimag(times(b, conj(a)))))));
    double complex nb = times(b, cexp(CMPLX(0.0, dt * (1.5 + cimag(times(a, conj(b)))))));
    a = na, b = nb;
  }
  printf("%.17g\n", creal(a) + cimag(a) + creal(b) + cimag(b));
}

static void winding(long steps) {
  const double dt = 0.0001;
  double complex z = 1.0;
  double px = 0.0, py = 0.0;
  for (long step = 0; step < steps; step++) {
    double complex turned = times(CMPLX(0.0, dt), z);
    double complex rate = CMPLX(-dt * 0.01 + creal(turned), dt * 5.0 + cimag(turned));
    px = px + dt * creal(z), py = py + dt * cimag(z);
    z = times(cexp(rate), z);
  }
  printf("%.17g\n", creal(z) + cimag(z) + px + py);
}

static void swing(long steps) {
  const double dt = 0.0001;
  double complex z = CMPLX(1.0, 0.1), w = 0.0;
  for (long step = 0; step < steps; step++) {
    double complex nw = w - dt * csin(z);
    z = z + dt * w;
    w = nw;
  }
  printf("%.17g\n", creal(z) + cimag(z) + creal(w) + cimag(w));
}

static void roots(long steps) {
  const double dt = 0.0001;
  double complex z = CMPLX(-2.0, 0.5);
  for (long step = 0; step < steps; step++) {
    z = z + dt * (csqrt(z) - 0.5 * z + CMPLX(0.0, 0.3));
  }
  printf("%.17g\n", creal(z) + cimag(z));
}

static void spiral(long steps) {
  const double dt = 0.0001;
  double complex z = CMPLX(0.5, 0.5);
  for (long step = 0; step < steps; step++) {
    z = times(z, cexp(times(dt * CMPLX(-0.01, 1.0), clog(z))));
  }
  printf("%.17g\n", creal(z) + cimag(z));
}

static void hop(long steps) {
  const double dt = 0.0001;
  double h = 1.0, v = 0.0;
  int landed = 0;
  long bounces = 0;
  for (long step = 0; step < steps; step++) {
    double next = h + dt * v;
    landed = next < 0.0;
    if (landed) {
      h = -next, v = -v, bounces++;
    } else {
      h = next, v = v - dt * 9.81;
    }
  }
  printf("%.17g\n", h + v + (double)bounces + (landed ? 1.0 : 0.0));
}

static void spiking(long steps) {
  const double dt = 0.0001, drive = 1.5;
  double v = 0.0;
  int fired = 0;
  long spikes = 0;
  for (long step = 0; step < steps; step++) {
    double rise = v + dt * (drive - v) / 0.02;
    int fires = !fired && rise >= 1.0;
    v = fired || fires ? 0.0 : rise;
    spikes += fires;
    fired = fires;
  }
  printf("%.17g\n", v + (double)spikes);
}

static void thermostat(long steps) {
  const double dt = 0.001;
  double a = 15.0, b = 15.0;
  int heating = 1;
  for (long step = 0; step < steps; step++) {
    double heat = heating ? 8.0 : 0.0, inner = 0.5 * (b - a);
    int next = a < 19.0 ? 1 : a > 21.0 ? 0 : heating;
    double na = a + dt * (heat + inner + 0.2 * (5.0 - a));
    b = b + dt * (0.2 * (5.0 - b) - inner);
    a = na, heating = next;
  }
  printf("%.17g\n", a + b + (heating ? 1.0 : 0.0));
}

/* Four kinds of prey and four of hunters, each kind eaten by its own hunter and by the next. */
static void food_chain(long steps) {
  const double dt = 0.001;
  double prey[4] = {1.0, 1.2, 0.8, 1.1}, hunters[4] = {0.5, 0.4, 0.6, 0.5};
  for (long step = 0; step < steps; step++) {
    double next_prey[4], next_hunters[4];
    for (int k = 0; k < 4; k++) {
      next_prey[k] =
          prey[k] + dt * prey[k] * (1.0 - prey[k] - 0.6 * hunters[k] - 0.3 * hunters[(k + 3) % 4]);
      next_hunters[k] =
          hunters[k] + dt * hunters[k] * (0.5 * prey[k] + 0.3 * prey[(k + 1) % 4] - 0.4);
    }
    memcpy(prey, next_prey, sizeof prey);
    memcpy(hunters, next_hunters, sizeof hunters);
  }
  printf("%.17g\n",
         prey[0] + prey[1] + prey[2] + prey[3] + hunters[0] + hunters[1] + hunters[2] + hunters[3]);
}

/* Heat on a ring of five cells, each losing some with the square of its own. */
static void ring_each(long steps) {
  const double dt = 0.001;
  double q[5] = {1.0, 0.0, 0.0, 2.0, 0.5};
  for (long step = 0; step < steps; step++) {
    double next[5];
    for (int k = 0; k < 5; k++) {
      next[k] = q[k] + dt * (q[(k + 1) % 5] - 2.0 * q[k] + q[(k + 4) % 5]) - dt * 0.1 * q[k] * q[k];
    }
    memcpy(q, next, sizeof q);
  }
  printf("%.17g\n", q[0] + q[1] + q[2] + q[3] + q[4]);
}

/* A chain of four nuclides, each decaying into the next, the first fed at a steady rate. */
static void decay_each(long steps) {
  const double dt = 0.001, rates[4] = {0.5, 0.3, 0.2, 0.1};
  double amounts[4] = {1.0, 0.0, 0.0, 0.0};
  for (long step = 0; step < steps; step++) {
    double next[4];
    next[0] = amounts[0] + dt * (0.2 - rates[0] * amounts[0]);
    for (int k = 1; k < 4; k++) {
      next[k] = amounts[k] + dt * (rates[k - 1] * amounts[k - 1] - rates[k] * amounts[k]);
    }
    memcpy(amounts, next, sizeof amounts);
  }
  printf("%.17g\n", amounts[0] + amounts[1] + amounts[2] + amounts[3]);
}

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  long steps = atol(argv[2]);
  if (!strcmp(argv[1], "lorenz")) lorenz(steps);
  else if (!strcmp(argv[1], "food_chain")) food_chain(steps);
  else if (!strcmp(argv[1], "ring_each")) ring_each(steps);
  else if (!strcmp(argv[1], "decay_each")) decay_each(steps);
  else if (!strcmp(argv[1], "rossler")) rossler(steps);
  else if (!strcmp(argv[1], "oscillator")) oscillator(steps);
  else if (!strcmp(argv[1], "bounce")) bounce(steps);
  else if (!strcmp(argv[1], "neuron")) neuron(steps);
  else if (!strcmp(argv[1], "rotor")) rotor(steps);
  else if (!strcmp(argv[1], "landau")) landau(steps);
  else if (!strcmp(argv[1], "turn")) turn(steps);
  else if (!strcmp(argv[1], "frame")) frame(steps);
  else if (!strcmp(argv[1], "kepler")) kepler(steps);
  else if (!strcmp(argv[1], "phasor")) phasor(steps);
  else if (!strcmp(argv[1], "phases")) phases(steps);
  else if (!strcmp(argv[1], "winding")) winding(steps);
  else if (!strcmp(argv[1], "swing")) swing(steps);
  else if (!strcmp(argv[1], "roots")) roots(steps);
  else if (!strcmp(argv[1], "spiral")) spiral(steps);
  else if (!strcmp(argv[1], "hop")) hop(steps);
  else if (!strcmp(argv[1], "spiking")) spiking(steps);
  else if (!strcmp(argv[1], "thermostat")) thermostat(steps);
  else return 2;
  return 0;
}
