#!/usr/bin/env bash
# Makes the Debian package and checks it:
#   1. a release build for /usr, with Debian's hardening flags (cmake/VeclanHardening.cmake),
#   2. cpack makes build-deb/veclan_VERSION_ARCH.deb from it (cmake/VeclanPackage.cmake),
#   3. lintian --pedantic checks the package: any tag, of any level, fails the run,
#   4. dpkg installs the package into a scratch root, both programs start from there, and
#      dpkg removes it again without leaving a file behind.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/deps.sh"
veclan_ensure_packages "${VECLAN_BUILD_PACKAGES[@]}" "${VECLAN_PACKAGE_PACKAGES[@]}"

build="$root/build-deb"
echo "== release build for the package" >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DVECLAN_WERROR=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build"
rm -f "$build"/veclan_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb="$(echo "$build"/veclan_*.deb)"
[ -f "$deb" ] || { echo "cpack made no package" >&2; exit 1; }
echo "== lintian --pedantic --display-info ${deb#"$root"/}" >&2
# Lintian says it should not run as root; CI runs everything as root.
lintian --pedantic --display-info --fail-on error,warning,info,pedantic "$deb" 2> >(grep -v 'running with root privileges' >&2)
echo "lintian: no tags" >&2

echo "== install and removal in a scratch root" >&2
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/var/lib/dpkg/updates" "$scratch/var/lib/dpkg/info"
touch "$scratch/var/lib/dpkg/status"
# The scratch root has no Qt: its database does not know the dependencies, which the
# machine itself has.
dpkg_scratch() { dpkg --root="$scratch" --log="$scratch/dpkg.log" --force-not-root "$@"; }
dpkg_scratch --force-depends --install "$deb" >/dev/null 2>"$scratch/install.log" \
    || { cat "$scratch/install.log" >&2; exit 1; }
dpkg_scratch --status veclan | grep -q '^Status: install ok installed' || { echo "not installed" >&2; exit 1; }
"$scratch/usr/bin/veclan" --headless --version
"$scratch/usr/bin/veclan-probe" --version
# With a display veclan answers from the window module, stripped and in its multiarch folder.
window="$(QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$scratch" "$scratch/usr/bin/veclan" --version 2>&1)"
[ "$window" = "$("$scratch/usr/bin/veclan" --headless --version)" ] \
    || { echo "the installed window module does not start: $window" >&2; exit 1; }
echo "installed: $(dpkg_scratch --listfiles veclan | while read -r f; do [ -f "$scratch$f" ] && echo; done | wc -l) files" >&2
dpkg_scratch --purge veclan >/dev/null
left="$(find "$scratch" -path "$scratch/var" -prune -o -type f ! -name '*.log' -print)"
[ -z "$left" ] || { echo "left after removal: $left" >&2; exit 1; }
echo "removed: no file left" >&2
echo "package: ${deb#"$root"/} ($(du -k "$deb" | cut -f1) kB)"
