#include "sorvel/kernel/c/names.h"

#include "base/text.h"
#include "sorvel/kernel/c_reserved.h"
#include "sorvel/kernel/lower/identifiers.h"

namespace sorvel::kernel::c {
namespace {

using lower::Ty;

/// What else the five included headers declare, by the standard or by custom.
constexpr std::string_view library_names =
    "fpclassify isgreater isgreaterequal isless islessequal islessgreater isunordered signgam "
    "gamma_r lgamma_r lgammaf_r lgammal_r float_t double_t FILE va_list "
    "clearerr ctermid dprintf fclose fdopen feof ferror fflush fgetc fgetpos fgets fileno "
    "flockfile fmemopen fopen fputc fputs fread freopen fscanf fseek fseeko fsetpos ftell ftello "
    "ftrylockfile funlockfile fwrite getc getchar getdelim getline gets getw open_memstream pclose "
    "perror popen putc putchar puts putw remove rename renameat rewind scanf setbuf setbuffer "
    "setlinebuf setvbuf sscanf tempnam tmpfile tmpnam ungetc vdprintf vfprintf vfscanf vprintf "
    "vscanf vsnprintf vsprintf vsscanf "
    "a64l abs aligned_alloc alloca arc4random at_quick_exit atexit atof atoi atol atoll bsearch "
    "clearenv div drand48 ecvt erand48 fcvt gcvt getenv getloadavg getsubopt initstate jrand48 "
    "l64a labs lcong48 ldiv llabs lldiv lrand48 mblen mbstowcs mbtowc mkdtemp mkstemp mkstemps "
    "mktemp mrand48 nrand48 on_exit posix_memalign pselect putenv qecvt qfcvt qgcvt qsort "
    "quick_exit rand rand_r random random_r reallocarray realpath rpmatch seed48 select setenv "
    "setstate srand srand48 srandom strtod strtof strtol strtold strtoll strtoq strtoul strtoull "
    "strtouq system uint ulong unsetenv ushort valloc wcstombs wctomb "
    "bcmp bcopy bzero explicit_bzero ffs ffsl ffsll index memccpy memchr memcmp rindex stpcpy "
    "stpncpy strcasecmp strcat strchr strcmp strcoll strcpy strcspn strdup strerror strncasecmp "
    "strncat strncmp strncpy strndup strnlen strpbrk strrchr strsep strsignal strspn strstr strtok "
    "strxfrm";

bool is_declared(std::string_view name) {
  return base::has_word(library_names, name) || is_math_function(name);
}

std::string unit_prefix(const lower::Unit& unit) {
  const std::string& name = unit.cname;
  bool defines_bare_name = unit.answer.has_value();
  bool clashes = (defines_bare_name && is_declared(name)) || is_declared(name + "_alloc");
  return clashes ? "zr_" + name : name;
}

PortMembers claim_members(const lower::PortSlot& port, lower::NameScope& scope) {
  auto claim = [&](const auto& suffix) {
    return scope.claim(base::format("{}_{}", port.cname, suffix));
  };
  PortMembers members;
  for (std::size_t j = 0; j < port.dim(); ++j) {
    members.leaves.push_back(port.is_scalar() ? scope.claim(port.cname) : claim(j));
  }
  if (port.is_field()) members.count = claim("n");
  if (port.boxed) {
    members.start = claim("start");
    members.extent = claim("ext");
  }
  if (port.is_field() && port.written) {
    for (std::size_t j = 0; j < port.dim(); ++j) {
      members.out_planes.push_back(claim(base::format("out_{}", j)));
    }
    members.out_count = claim("out_n");
  }
  if (port.optional && !port.is_field()) members.tag = claim("tag");
  if (port.optional && port.written) members.out_tag = claim("out_tag");
  return members;
}

}  // namespace

Names::Names(const lower::Unit& unit) : prefix(unit_prefix(unit)) {
  bool single = unit.realization.run == spec::Width::F32;
  real = single ? "float" : "double";
  width = single ? "f32" : "f64";
  real_suffix = single ? "f" : "";

  lower::NameScope scope;
  scope.claim("scratch");
  scope.claim("scratch_n");
  for (const lower::PortSlot& port : unit.ports) members.push_back(claim_members(port, scope));
}

std::string Names::fill(std::string_view text) const {
  std::string filled;
  for (std::size_t hole; (hole = text.find('$')) != text.npos; text.remove_prefix(hole + 2)) {
    filled += text.substr(0, hole);
    switch (text[hole + 1]) {
      case 'u': filled += prefix; break;
      case 'T': filled += real; break;
      case 'W': filled += width; break;
      default: filled += real_suffix;
    }
  }
  return filled += text;
}

std::string_view Names::scalar_type(Ty ty) const {
  if (ty == Ty::Bool) return "int";
  return ty == Ty::Int || ty == Ty::IntPlane ? "int64_t" : real;
}

std::string_view Names::plane_type(value::Leaf leaf) const {
  return leaf == value::Leaf::Bool ? "unsigned char" : scalar_type(lower::carrier(leaf));
}

}  // namespace sorvel::kernel::c
