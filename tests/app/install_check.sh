#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what the desktop needs of it: the entry
# and the AppStream metadata pass their validators, the icons, the MIME type of ROM images that
# the entry opens, both programs and their manual pages are in their places.
# Usage: install_check.sh BUILD_DIR
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

share="$prefix/share"
entry="$share/applications/io.github.veclan.Veclan.desktop"
fail() { echo "FAIL: $*" >&2; exit 1; }

for f in "$prefix/bin/veclan" "$prefix/bin/veclan-probe" "$entry" "$prefix"/lib*/veclan/veclan-window.so \
         "$share/metainfo/io.github.veclan.Veclan.metainfo.xml" \
         "$share/mime/packages/veclan.xml" \
         "$share/icons/hicolor/scalable/apps/veclan.svg" \
         "$share/man/man1/veclan.1.gz" "$share/man/man1/veclan-probe.1.gz" \
         "$share/man/ru/man1/veclan.1.gz" "$share/man/ru/man1/veclan-probe.1.gz" \
         "$share/locale/ru/LC_MESSAGES/veclan-probe.mo" \
         "$share/doc/veclan/copyright" "$share/doc/veclan/changelog.gz"; do
    [ -e "$f" ] || fail "not installed: ${f#"$prefix"/}"
done

desktop-file-validate "$entry"
appstreamcli validate --no-net --pedantic "$share/metainfo/io.github.veclan.Veclan.metainfo.xml"

# The entry opens the MIME type that the package defines for *.rom.
mime="$(sed -n 's/^MimeType=\(.*\);$/\1/p' "$entry")"
grep -q "<mime-type type=\"$mime\">" "$share/mime/packages/veclan.xml" || fail "MIME type $mime not defined"
# *.rom below the default weight of 50 (tests/data/tst_mimetype shows what that does).
grep -Eq '<glob pattern="\*.rom" weight="[1-4]?[0-9]"/>' "$share/mime/packages/veclan.xml" \
    || fail "no *.rom glob below the default weight"

# Each size of the hicolor theme is a PNG of that size in 8-bit RGBA (IHDR: width, height,
# bit depth 8, colour type 6).
for size in 16 24 32 48 64 128 256; do
    icon="$share/icons/hicolor/${size}x${size}/apps/veclan.png"
    [ -e "$icon" ] || fail "not installed: ${icon#"$prefix"/}"
    header="$(od -An -tx1 -j16 -N10 "$icon" | tr -d ' \n')"
    [ "$header" = "$(printf '%08x%08x0806' "$size" "$size")" ] || fail "icon ${size}x${size} is not RGBA of its size: $header"
done

# The manual pages are compressed without name or time stamp, as Debian wants.
for page in man1/veclan man1/veclan-probe ru/man1/veclan ru/man1/veclan-probe; do
    gzip -t "$share/man/$page.1.gz" || fail "$page.1.gz is no gzip file"
    [ "$(od -An -tx1 -j4 -N4 "$share/man/$page.1.gz" | tr -d ' \n')" = 00000000 ] \
        || fail "$page.1.gz holds a time stamp"
done

"$prefix/bin/veclan" --headless --version | grep -q '^veclan ' || fail "installed veclan does not start"
# The installed probe finds its catalogue under its prefix (the build tree's is not beside it).
help="$(env -u LANGUAGE -u LC_MESSAGES LC_ALL=ru_RU.UTF-8 "$prefix/bin/veclan-probe" --help 2>/dev/null | head -1)"
if locale -a 2>/dev/null | grep -qix 'ru_RU.utf-\?8'; then
    [ "$help" = "Использование: veclan-probe [параметры]" ] || fail "installed veclan-probe does not speak Russian: $help"
fi
# With a display it answers from the window module, which it must find in its installed place.
out="$(QT_QPA_PLATFORM=offscreen "$prefix/bin/veclan" --version 2>/dev/null)"
case "$out" in "veclan "*) ;; *) fail "installed window module: $out" ;; esac
echo "install check passed"
