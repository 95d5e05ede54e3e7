#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks Orva as it is installed, from a built tree (build/ or $ORVA_BUILD_DIR):
#  1. `cmake --install` to a scratch prefix gives programs that run from there;
#  2. `cpack -G DEB` packs orva_VERSION_ARCH.deb, and lintian finds no error in it;
#  3. `apt-get install ./orva_*.deb` installs it; the programs in /usr/bin run (the
#     version, an image made by the installed orva-mkimage searched by the installed
#     orva-search), the manual pages and completions are in place; the package is then
#     removed again (also when a step fails).
# Needs root or sudo for apt-get.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVA_BUILD_DIR:-$root/build}
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

scratch=$(mktemp -d)
installed=0
cleanup() {
  [ $installed = 1 ] && $sudo apt-get remove -y -qq orva >/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
# The programs' drive map, state and timing log stay in the scratch folder.
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/config XDG_STATE_HOME=$scratch/state
mkdir -p "$HOME"

fail() {
  echo "test-package: $*" >&2
  exit 1
}

# Makes a two-entry image with `$1`/orva-mkimage and checks that `$1`/orva-search finds
# the file in it.
search_small_image() {
  local bin=$1 image=$scratch/small.img
  printf 'docs/\ndocs/report.pdf\t1024\n' | "$bin/orva-mkimage" --from-list - "$image" >/dev/null
  local found
  found=$(cd "$scratch" && "$bin/orva-search" --quiet --volume "$image" report)
  [[ $found == ?:'\docs\report.pdf' ]] || fail "$bin/orva-search found '$found', not the report"
  rm -f "$image"
}

echo "test-package: cmake --install to a scratch prefix" >&2
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
"$scratch/prefix/bin/orva-search" --version >/dev/null
search_small_image "$scratch/prefix/bin"

echo "test-package: cpack and lintian" >&2
rm -f "$build"/orva_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
package=$(ls "$build"/orva_*.deb)
lintian --fail-on error "$package"

echo "test-package: apt-get install $(basename "$package")" >&2
installed=1
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$package" >/dev/null
version=$(/usr/bin/orva-search --version)
echo "test-package: installed $version" >&2
search_small_image /usr/bin
for page in orva-search orva-drive orva-mkimage OrvaDesktop; do
  [ -f "/usr/share/man/man1/$page.1.gz" ] || fail "no manual page $page(1)"
done
for tool in orva-search orva-drive orva-mkimage; do
  [ -f "/usr/share/bash-completion/completions/$tool" ] || fail "no bash completion for $tool"
done
[ -x /usr/bin/OrvaDesktop ] || fail "no /usr/bin/OrvaDesktop"
ldd /usr/bin/OrvaDesktop | grep -q 'not found' && fail "OrvaDesktop misses a library: $(ldd /usr/bin/OrvaDesktop)"
echo "test-package: the package installs and its programs run" >&2
