# Set-up shared by the scripts. Everything it says goes to standard error.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# install_packages LIST...: installs what is missing of the lists under scripts/packages/.
install_packages() {
  local list wanted=() missing as_root=()
  for list in "$@"; do
    mapfile -t -O "${#wanted[@]}" wanted < <(grep -v '^#' "$root/scripts/packages/$list.txt")
  done
  mapfile -t missing < <(comm -23 <(printf '%s\n' "${wanted[@]}" | sort -u) \
    <(dpkg-query -W -f '${db:Status-Status} ${Package}\n' | sed -n 's/^installed //p' | sort -u))
  ((${#missing[@]})) || return 0

  ((EUID == 0)) || as_root=(sudo)
  echo "Installing Debian packages${as_root:+ through sudo}: ${missing[*]}"
  "${as_root[@]}" apt-get update
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}"
} >&2 </dev/null

# install_judges: installs Node.js if there is none, and the npm packages that the tests call on.
install_judges() {
  command -v npm >/dev/null || install_packages node
  local stamp=$root/tests/node_modules/.installed
  cmp -s "$root/tests/package.json" "$stamp" && return 0
  echo "Installing the npm packages of tests/package.json"
  (cd "$root/tests" && npm install --no-audit --no-fund --no-package-lock)
  cp "$root/tests/package.json" "$stamp"
} >&2 </dev/null

# build PRESET TARGET [NAME=VALUE...]: configures when a setting is new, and builds.
build() {
  local preset=$1 target=$2 setting configured=true
  shift 2
  [[ -f $root/build/$preset/build.ninja ]] || configured=false
  for setting in "$@"; do
    grep -qsx "${setting/=/:[A-Z]*=}" "$root/build/$preset/CMakeCache.txt" || configured=false
  done
  $configured || (cd "$root" && cmake --preset "$preset" "${@/#/-D}")
  cmake --build "$root/build/$preset" --target "$target"
} >&2 </dev/null
