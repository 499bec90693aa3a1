#!/usr/bin/env bash
# Keeps the Russian catalogue whole and the controller's own texts out of it:
#  - lupdate, run over the sources into a scratch copy of translations/veclan_ru.ts, finds
#    every text marked for translation translated (no entry left "unfinished");
#  - no text of the controller's own (the status texts, the log lines, the error box's texts of
#    src/engine/messages.h; the captions, hints and instructions of src/window/windowtexts.h)
#    is marked for translation: they stay as they are in every locale.
# Then the check is run on two scratch catalogues with one fault each, which it must find.
# Usage: translations_check.sh SOURCE_DIR LUPDATE
set -euo pipefail
root="$1"
lupdate="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# The texts in double quotes of the two headers, one a line, as C writes them (\" for a quote);
# the archive's refusals (kArchive...) are the program's own additions and are translated.
own_texts() {
    cat "$root/src/engine/messages.h" "$root/src/window/windowtexts.h" | grep -v 'kArchive' \
        | grep -o '"\([^"\\]\|\\.\)*"' \
        | sed 's/^"//; s/"$//; s/\\"/"/g' | sort -u
}

# The sources of a catalogue, one a line, with the XML's entities read back.
sources_of() {
    sed -n 's/.*<source>\(.*\)<\/source>.*/\1/p' "$1" \
        | sed "s/&lt;/</g; s/&gt;/>/g; s/&quot;/\"/g; s/&apos;/'/g; s/&amp;/\\&/g"
}

# Prints each fault of a catalogue; no output when it has none.
faults_of() {
    local ts="$1"
    grep -n 'type="unfinished"' "$ts" | sed 's/^/untranslated: /' || true
    local sources
    sources="$(sources_of "$ts")"
    while IFS= read -r text; do
        [ -n "$text" ] || continue
        # A whole source, or one that holds a longer text of the controller's.
        if grep -qxF -- "$text" <<<"$sources" || { [ "${#text}" -ge 8 ] && grep -qF -- "$text" <<<"$sources"; }; then
            echo "the controller's own text is marked for translation: $text"
        fi
    done < <(own_texts)
}

[ "$(own_texts | wc -l)" -ge 30 ] || { echo "FAIL: the controller's texts were not found" >&2; exit 1; }

cp "$root/translations/veclan_ru.ts" "$scratch/veclan_ru.ts"
(cd "$root" && "$lupdate" -silent -locations none -no-obsolete src -ts "$scratch/veclan_ru.ts")
found="$(faults_of "$scratch/veclan_ru.ts")"
if [ -n "$found" ]; then
    echo "FAIL: translations/veclan_ru.ts, brought up to date by lupdate:" >&2
    echo "$found" >&2
    echo "(run the target update_translations and translate what it adds)" >&2
    exit 1
fi

# The faults it must find: a text left untranslated, and a text of the controller's marked.
sed '0,/<translation>[^<]*<\/translation>/s//<translation type="unfinished"><\/translation>/' \
    "$scratch/veclan_ru.ts" > "$scratch/untranslated.ts"
[ -n "$(faults_of "$scratch/untranslated.ts")" ] || { echo "FAIL: an untranslated text went unnoticed" >&2; exit 1; }
sed '0,/<source>[^<]*<\/source>/s//<source>Файл НЕ Открыт! - отмена.<\/source>/' \
    "$scratch/veclan_ru.ts" > "$scratch/marked.ts"
[ -n "$(faults_of "$scratch/marked.ts")" ] || { echo "FAIL: a marked text of the controller went unnoticed" >&2; exit 1; }
sed '0,/<source>[^<]*<\/source>/s//<source>cannot do it: List index out of bounds (%1)<\/source>/' \
    "$scratch/veclan_ru.ts" > "$scratch/inside.ts"
[ -n "$(faults_of "$scratch/inside.ts")" ] || { echo "FAIL: a text of the controller inside a marked one went unnoticed" >&2; exit 1; }
echo "translations/veclan_ru.ts: every text translated, none of the controller's marked"
