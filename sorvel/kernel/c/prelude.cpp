#include "sorvel/kernel/c/prelude.h"

#include "base/format.h"

namespace sorvel::kernel::c {
namespace {

constexpr std::string_view includes = R"(#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
)";

constexpr std::string_view scratch_members =
    R"(    /* the scratch region the step's intermediate planes come
       from, and its size in bytes: `$u_scratch(s)` states
       what the extents this state holds need, and the caller
       allocates that once */
    void *scratch;
    int64_t scratch_n;
)";

/// ISO C takes no struct without a member.
constexpr std::string_view no_members = "    char unused; /* the unit reads no port */\n";

constexpr std::string_view failure_helpers = R"(} $u_state;

#if defined(__GNUC__) || defined(__clang__)
#define $u_gone __attribute__((noreturn, noinline, cold))
#else
#define $u_gone
#endif

/* The failure path is a function that does not return, so a
   check inside a site loop is a comparison and a branch the
   optimizer keeps out of the loop's straight line. */
static $u_gone void $u_stop(const char *what) {
    fprintf(stderr, "$u: %s\n", what);
    abort();
}

static inline void $u_ck(int ok, const char *what) {
    if (!ok) {
        $u_stop(what);
    }
}

)";

constexpr std::string_view absent_comment =
    R"(/* An absent field port states the null plane pointer and no
   sites, so a payload read of one
   standing in an arm this step does not take — computed, then
   discarded by the select above it — reads offset zero of this
   zero site instead of dereferencing that pointer. */
)";

constexpr std::string_view take = R"c(typedef struct {
    unsigned char *base;
    int64_t cap;
    int64_t used;
    int64_t need;
} $u_arena;

static inline int64_t $u_take($u_arena *a, int64_t n, int64_t w) {
    int64_t at = a->used;
    $u_ck((n > 0 ? n : 1) <= (INT64_MAX - 15 - at) / w, "out of memory");
    int64_t bytes = (n > 0 ? n : 1) * w;
    a->used = at + ((bytes + 15) & ~(int64_t)15);
    if (a->used > a->need) {
        a->need = a->used;
    }
    $u_ck(a->base == NULL || a->used <= a->cap,
        "the scratch region is smaller than this step takes — "
        "size it from $u_scratch(s)");
    return at;
}

)c";

constexpr std::string_view give = R"(static inline void $u_give($u_arena *a, int64_t at) {
    if (at < a->used) {
        a->used = at;
    }
}

)";

constexpr std::string_view alloc = R"(static inline $T *$u_alloc(int64_t n) {
    $u_ck(n <= PTRDIFF_MAX / (int64_t)sizeof($T), "out of memory");
    $T *p = ($T *)malloc((size_t)(n > 0 ? n : 1) * sizeof($T));
    $u_ck(p != NULL, "out of memory");
    return p;
}

)";

constexpr std::string_view int_alloc = R"(static inline int64_t *$u_ialloc(int64_t n) {
    $u_ck(n <= PTRDIFF_MAX / (int64_t)sizeof(int64_t), "out of memory");
    int64_t *p = (int64_t *)malloc((size_t)(n > 0 ? n : 1) * sizeof(int64_t));
    $u_ck(p != NULL, "out of memory");
    return p;
}

)";

constexpr std::string_view min_max = R"(static inline $T $u_min($T a, $T b) {
    if (isnan(a)) return a;
    if (isnan(b)) return b;
    return a < b ? a : b;
}

static inline $T $u_max($T a, $T b) {
    if (isnan(a)) return a;
    if (isnan(b)) return b;
    return a > b ? a : b;
}

)";

constexpr std::string_view ring = R"(#if defined(__GNUC__) || defined(__clang__)
#define $u_ovf_add(a, b, r) __builtin_add_overflow((a), (b), (r))
#define $u_ovf_sub(a, b, r) __builtin_sub_overflow((a), (b), (r))
#define $u_ovf_mul(a, b, r) __builtin_mul_overflow((a), (b), (r))
#else
static inline int $u_ovf_add(int64_t a, int64_t b, int64_t *r) {
    int64_t lim = b >= 0 ? INT64_MAX : INT64_MIN;
    if (b >= 0 ? a > lim - b : a < lim - b) return 1;
    *r = a + b;
    return 0;
}
static inline int $u_ovf_sub(int64_t a, int64_t b, int64_t *r) {
    int64_t lim = b >= 0 ? INT64_MIN : INT64_MAX;
    if (b >= 0 ? a < lim + b : a > lim + b) return 1;
    *r = a - b;
    return 0;
}
static inline int $u_ovf_mul(int64_t a, int64_t b, int64_t *r) {
    if (b == 0) { *r = 0; return 0; }
    if (b == -1) { if (a == INT64_MIN) return 1; *r = -a; return 0; }
    if (b > 0 ? (a > INT64_MAX / b || a < INT64_MIN / b)
              : (a < INT64_MAX / b || a > INT64_MIN / b)) return 1;
    *r = a * b;
    return 0;
}
#endif

/* A guarded operation hands a null sentence where its arm is
   untaken (R:function-refusal): the answer then wraps into the
   carrier, which the select above it discards. */
static inline int64_t $u_iadd(int64_t a, int64_t b, const char *what) {
    int64_t r;
    if ($u_ovf_add(a, b, &r)) {
        if (what) $u_stop(what);
        r = (int64_t)((uint64_t)a + (uint64_t)b);
    }
    return r;
}

static inline int64_t $u_isub(int64_t a, int64_t b, const char *what) {
    int64_t r;
    if ($u_ovf_sub(a, b, &r)) {
        if (what) $u_stop(what);
        r = (int64_t)((uint64_t)a - (uint64_t)b);
    }
    return r;
}

static inline int64_t $u_imul(int64_t a, int64_t b, const char *what) {
    int64_t r;
    if ($u_ovf_mul(a, b, &r)) {
        if (what) $u_stop(what);
        r = (int64_t)((uint64_t)a * (uint64_t)b);
    }
    return r;
}

)";

constexpr std::string_view divide =
    R"(/* An untaken arm is computed too, so no division may trap. */
static inline int64_t $u_idiv(int64_t a, int64_t b) {
    return b == 0 ? 0 : b == -1 ? (int64_t)(0 - (uint64_t)a) : a / b;
}

static inline int64_t $u_irem(int64_t a, int64_t b) {
    return b == 0 || b == -1 ? 0 : a % b;
}

)";

constexpr std::string_view truncate = R"(static inline int64_t $u_ftoi($T a) {
    if (isnan(a)) return 0;
    if (a <= -9223372036854775808.0$L) return INT64_MIN;
    return a < 9223372036854775808.0$L ? (int64_t)a : INT64_MAX;
}

)";

constexpr std::string_view ilog2 = R"(#if defined(__GNUC__) || defined(__clang__)
static inline int64_t $u_ilog2(int64_t a) {
    return a < 1 ? 0 : 63 - __builtin_clzll((unsigned long long)a);
}
#else
static inline int64_t $u_ilog2(int64_t a) {
    int64_t r = 0;
    while (a > 1) { a >>= 1; r++; }
    return r;
}
#endif

)";

constexpr std::string_view floor = R"(static inline int64_t $u_floor($T a, const char *what) {
    $T f = floor$F(a);
    if (!(f >= -9223372036854775808.0$L && f < 9223372036854775808.0$L)) {
        if (what) $u_stop(what);
        return 0;
    }
    return (int64_t)f;
}

)";

constexpr std::string_view color = R"(static inline $T $u_lin($T u) {
    return u <= 0.04045$L ? u / 12.92$L : pow$F((u + 0.055$L) / 1.055$L, 2.4$L);
}

static inline $T $u_cbrt($T x) {
    return cbrt$F(x);
}

static inline $T $u_srgb($T u) {
    double x = u;
    return ($T)(x <= 0.0031308 ? 12.92 * x : 1.055 * pow(x, 1 / 2.4) - 0.055);
}

static inline void $u_unoklab(const $T *lab, $T *c) {
    $T l = lab[0] + 0.3963377774$L * lab[1] + 0.2158037573$L * lab[2];
    $T m = lab[0] - 0.1055613458$L * lab[1] - 0.0638541728$L * lab[2];
    $T s = lab[0] - 0.0894841775$L * lab[1] - 1.2914855480$L * lab[2];
    l = l * l * l; m = m * m * m; s = s * s * s;
    c[0] = 4.0767416621$L * l - 3.3077115913$L * m + 0.2309699292$L * s;
    c[1] = -1.2684380046$L * l + 2.6097574011$L * m - 0.3413193965$L * s;
    c[2] = -0.0041960863$L * l - 0.7034186147$L * m + 1.7076147010$L * s;
}

static inline void $u_oklch($T l, $T c, $T h, $T *o) {
    $T r = h * (3.14159265358979323846$L / 180.0$L);
    $T lab[3] = { l, c * cos$F(r), c * sin$F(r) };
    $u_unoklab(lab, o);
    o[3] = 1.0$L;
}

)";

// The library's functions of a Complex, `csin` and the rest, as the evaluator takes them. A complex
// number is laid out as its two parts, which are set one by one so that an infinite part stays as
// it is. The header's macro `I` is taken back, since a name of the unit may be spelled so.
constexpr std::string_view complex = R"(#include <complex.h>
#undef I

static inline $T _Complex $u_complex($T x, $T y) {
    $T _Complex z;
    (($T *)&z)[0] = x;
    (($T *)&z)[1] = y;
    return z;
}

static inline $T $u_sin_re($T x, $T y) { return creal$F(csin$F($u_complex(x, y))); }
static inline $T $u_sin_im($T x, $T y) { return cimag$F(csin$F($u_complex(x, y))); }
static inline $T $u_cos_re($T x, $T y) { return creal$F(ccos$F($u_complex(x, y))); }
static inline $T $u_cos_im($T x, $T y) { return cimag$F(ccos$F($u_complex(x, y))); }
static inline $T $u_tan_re($T x, $T y) { return creal$F(ctan$F($u_complex(x, y))); }
static inline $T $u_tan_im($T x, $T y) { return cimag$F(ctan$F($u_complex(x, y))); }
static inline $T $u_asin_re($T x, $T y) { return creal$F(casin$F($u_complex(x, y))); }
static inline $T $u_asin_im($T x, $T y) { return cimag$F(casin$F($u_complex(x, y))); }
static inline $T $u_acos_re($T x, $T y) { return creal$F(cacos$F($u_complex(x, y))); }
static inline $T $u_acos_im($T x, $T y) { return cimag$F(cacos$F($u_complex(x, y))); }
static inline $T $u_atan_re($T x, $T y) { return creal$F(catan$F($u_complex(x, y))); }
static inline $T $u_atan_im($T x, $T y) { return cimag$F(catan$F($u_complex(x, y))); }
static inline $T $u_exp_re($T x, $T y) { return creal$F(cexp$F($u_complex(x, y))); }
static inline $T $u_exp_im($T x, $T y) { return cimag$F(cexp$F($u_complex(x, y))); }
static inline $T $u_log_re($T x, $T y) { return creal$F(clog$F($u_complex(x, y))); }
static inline $T $u_log_im($T x, $T y) { return cimag$F(clog$F($u_complex(x, y))); }
static inline $T $u_sqrt_re($T x, $T y) { return creal$F(csqrt$F($u_complex(x, y))); }
static inline $T $u_sqrt_im($T x, $T y) { return cimag$F(csqrt$F($u_complex(x, y))); }

)";

struct OptionalHelper {
  bool Helpers::*needed;
  std::string_view text;
};

constexpr OptionalHelper optional_helpers[] = {
    {&Helpers::take, take},           {&Helpers::give, give},         {&Helpers::alloc, alloc},
    {&Helpers::int_alloc, int_alloc}, {&Helpers::min_max, min_max},   {&Helpers::ring, ring},
    {&Helpers::divide, divide},       {&Helpers::truncate, truncate}, {&Helpers::ilog2, ilog2},
    {&Helpers::floor, floor},         {&Helpers::color, color},       {&Helpers::complex, complex},
};

void write_members(const lower::PortSlot& port, const PortMembers& members, const Names& names,
                   std::string& out) {
  for (std::size_t j = 0; j < port.dim(); ++j) {
    if (port.is_field()) {
      base::append(out, "    const {} *{};\n", names.plane_type(port.leaf(j)), members.leaves[j]);
    } else {
      lower::Ty ty = port.is_truth() ? lower::Ty::Bool : lower::carrier(port.leaf(j));
      base::append(out, "    {} {};\n", names.scalar_type(ty), members.leaves[j]);
    }
  }
  if (!members.count.empty()) base::append(out, "    int64_t {};\n", members.count);
  if (port.boxed) {
    base::append(out, "    int64_t {}[{}];\n", members.start, port.rank);
    base::append(out, "    int64_t {}[{}];\n", members.extent, port.rank);
  }
  for (std::size_t j = 0; j < members.out_planes.size(); ++j) {
    base::append(out, "    {} *{};\n", names.plane_type(port.leaf(j)), members.out_planes[j]);
  }
  if (!members.out_count.empty()) base::append(out, "    int64_t {};\n", members.out_count);
  if (!members.tag.empty()) base::append(out, "    int {};\n", members.tag);
  if (!members.out_tag.empty()) base::append(out, "    int {};\n", members.out_tag);
}

}  // namespace

std::string prelude(const lower::Unit& unit, const Names& names, const Helpers& helpers) {
  std::string out(includes);
  for (std::size_t i = 0; i < unit.ports.size(); ++i) {
    write_members(unit.ports[i], names.members[i], names, out);
  }
  if (helpers.scratch_members) out += names.fill(scratch_members);
  if (out.size() == includes.size()) out += no_members;
  out += names.fill(failure_helpers);

  if (!helpers.absent_leaves.empty()) {
    out += absent_comment;
    for (value::Leaf leaf : helpers.absent_leaves) {
      base::append(out, "static const {} {}[1] = {{ 0 }};\n", names.plane_type(leaf),
                   absent_plane(names, leaf));
    }
    out += '\n';
  }
  for (const OptionalHelper& helper : optional_helpers) {
    if (helpers.*helper.needed) out += names.fill(helper.text);
  }
  return out;
}

std::string absent_plane(const Names& names, value::Leaf leaf) {
  char letter = leaf == value::Leaf::Int ? 'i' : leaf == value::Leaf::Bool ? 'b' : 'r';
  return base::format("{}_absent_{}", names.prefix, letter);
}

}  // namespace sorvel::kernel::c
