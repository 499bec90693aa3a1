# Sourced by the other scripts: installs the Debian packages that are missing.
# Usage: veclan_ensure_packages pkg...

veclan_ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "veclan needs these Debian packages: ${missing[*]}" >&2
        echo "Install them as root, then run this script again:" >&2
        echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing: ${missing[*]}" >&2
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# What building the program needs.
VECLAN_BUILD_PACKAGES=(cmake ninja-build g++ qt6-base-dev libgl-dev libarchive-dev fonts-dejavu-core fonts-dejavu-extra)
# What the tests need besides: the validators of the desktop files, a renderer of the SVG icon
# to check the PNGs made from it, groff to read the manual pages, and a D-Bus daemon for the
# session bus of the launcher progress and notification tests.
VECLAN_TEST_PACKAGES=(desktop-file-utils appstream librsvg2-bin groff-base dbus-daemon)
# What tools/make-icons.sh renders the icons with.
VECLAN_ICON_PACKAGES=(librsvg2-bin)
# What making and checking the Debian package needs (scripts/package.sh): dpkg-shlibdeps finds
# the dependencies, file tells it the ELF files, lintian checks the result.
VECLAN_PACKAGE_PACKAGES=(dpkg-dev file lintian)
# What the benchmarks need besides: strace counts the system calls of a load, valgrind's
# callgrind the instructions of a round.
VECLAN_BENCH_PACKAGES=(strace valgrind)
