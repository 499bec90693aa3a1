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
# qt6-tools-dev and qt6-l10n-tools build the Russian catalogue (lrelease, lupdate);
# qt6-translations-l10n holds Qt's own texts in Russian, those of the command line's help among them;
# gettext compiles veclan-probe's catalogue (msgfmt) and checks it (xgettext, msgmerge, msgattrib).
VECLAN_BUILD_PACKAGES=(cmake ninja-build g++ qt6-base-dev libgl-dev libarchive-dev fonts-dejavu-core fonts-dejavu-extra
                       qt6-tools-dev qt6-l10n-tools qt6-translations-l10n gettext)
# What the tests need besides: the validators of the desktop files, a renderer of the SVG icon
# to check the PNGs made from it, groff to read the manual pages, and a D-Bus daemon for the
# session bus of the launcher progress and notification tests, and locales for the locales
# en_US.UTF-8 and ru_RU.UTF-8 that the language test runs the programs in.
VECLAN_TEST_PACKAGES=(desktop-file-utils appstream librsvg2-bin groff-base dbus-daemon locales)

# Makes the locales the language test runs the programs in, when they are missing (as root;
# otherwise says how). The test skips a locale that cannot be made.
veclan_ensure_locales() {
    local name
    for name in en_US ru_RU; do
        locale -a 2>/dev/null | grep -qix "$name.utf-\?8" && continue
        if [ "$(id -u)" -ne 0 ]; then
            echo "The language test needs the locale $name.UTF-8; make it as root:" >&2
            echo "  sudo localedef -i $name -f UTF-8 $name.UTF-8" >&2
            continue
        fi
        localedef -i "$name" -f UTF-8 "$name.UTF-8"
    done
}
# What tools/make-icons.sh renders the icons with.
VECLAN_ICON_PACKAGES=(librsvg2-bin)
# What making and checking the Debian package needs (scripts/package.sh): dpkg-shlibdeps finds
# the dependencies, file tells it the ELF files, lintian checks the result.
VECLAN_PACKAGE_PACKAGES=(dpkg-dev file lintian)
# What the benchmarks need besides: strace counts the system calls of a load, valgrind's
# callgrind the instructions of a round.
VECLAN_BENCH_PACKAGES=(strace valgrind)
