#!/usr/bin/env bash
# Keeps a manual page in step with its program: the options that the built program's --help
# lists and those that the page's OPTIONS section describes must be the same, and groff must
# read the page without a warning.
# Usage: manpage_check.sh PROGRAM PAGE
set -euo pipefail
program="$1"
page="$2"
fail() { echo "FAIL: ${page##*/}: $*" >&2; exit 1; }

# The option names at the start of each option line: "  -h, --help  text" gives -h and --help,
# "  --ports <P5,P6,P7>  text" gives --ports. A name without a comma after it ends the list.
option_names() {
    awk '/^ +-/ {
        for (i = 1; i <= NF; i++) {
            word = $i
            if (word !~ /^-/) break
            comma = sub(/,$/, "", word)
            sub(/=.*/, "", word)
            print word
            if (!comma) break
        }
    }' | sort -u
}

warnings="$(LC_ALL=C.UTF-8 groff -man -ww -z "$page" 2>&1)"
[ -z "$warnings" ] || fail "groff warns: $warnings"

# No display, so that veclan answers from the program itself rather than the window module.
help="$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --help)"
from_help="$(option_names <<<"$help")"
[ -n "$from_help" ] || fail "no options found in the --help of $program"

# The page as man shows it, plain ASCII; the tag lines of its OPTIONS section, which stand
# 7 columns in (their text stands 14 in, so an option named in a text does not count).
text="$(LC_ALL=C groff -man -Tascii -P-cbou "$page")"
tags="$(awk '/^[A-Z]/ { in_options = ($0 == "OPTIONS"); next } in_options && /^       -/' <<<"$text")"
from_page="$(option_names <<<"$tags")"

missing="$(comm -23 <(echo "$from_help") <(echo "$from_page"))"
extra="$(comm -13 <(echo "$from_help") <(echo "$from_page"))"
[ -z "$missing" ] || fail "options of --help that the page lacks:" $missing
[ -z "$extra" ] || fail "options in the page that --help does not list:" $extra
echo "${page##*/}: $(wc -l <<<"$from_help") options, in step with --help"
