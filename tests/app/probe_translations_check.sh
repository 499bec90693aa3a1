#!/usr/bin/env bash
# Keeps veclan-probe's Russian catalogue whole: xgettext collects every text of tools/probe/
# marked for translation (tr() and N_()) and the sentences of the trace's notes, which the probe
# writes too (QT_TRANSLATE_NOOP() in src/trace/tracenotes.cpp), msgmerge brings a scratch copy of
# translations/veclan-probe_ru.po up to date with them, and msgattrib finds no entry there left
# untranslated or fuzzy (a text that changed since it was translated); msgfmt --check finds
# no translation whose %1..%9 differ from its source's.
# Then the check is run on two scratch catalogues with one fault each, which it must find.
# Usage: probe_translations_check.sh SOURCE_DIR
set -euo pipefail
root="$1"
po="$root/translations/veclan-probe_ru.po"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# Prints each fault of a catalogue; no output when it has none.
faults_of() {
    local catalogue="$1"
    msgattrib --untranslated --no-wrap --no-location "$catalogue" | sed -n 's/^msgid "\(..*\)"$/untranslated: \1/p'
    msgattrib --only-fuzzy --no-wrap --no-location "$catalogue" | sed -n 's/^msgid "\(..*\)"$/fuzzy: \1/p'
    msgfmt --check --output-file=/dev/null "$catalogue" 2>&1 | sed 's/^/msgfmt: /' || true
    # Every place holder of the source in the translation, and no other.
    msgexec --input="$catalogue" sh -c '
        [ "$MSGEXEC_MSGID" = "" ] && exit 0
        src="$(printf %s "$MSGEXEC_MSGID" | grep -o "%[1-9]" | sort | tr -d "\n")"
        got="$(cat | grep -o "%[1-9]" | sort | tr -d "\n")"
        [ "$src" = "$got" ] || printf "place holders %s, translated %s: %s\n" "$src" "$got" "$MSGEXEC_MSGID"
    '
}

(cd "$root" && xgettext --language=C++ --from-code=UTF-8 --keyword= --keyword=tr --keyword=N_ \
    --keyword=QT_TRANSLATE_NOOP:2 --no-location --sort-output --package-name=veclan-probe \
    --output="$scratch/veclan-probe.pot" tools/probe/*.cpp tools/probe/*.h src/trace/tracenotes.cpp)
[ "$(grep -c '^msgid' "$scratch/veclan-probe.pot")" -ge 50 ] || { echo "FAIL: the probe's texts were not found" >&2; exit 1; }
msgmerge --quiet --no-location --output-file="$scratch/veclan-probe_ru.po" "$po" "$scratch/veclan-probe.pot"
found="$(faults_of "$scratch/veclan-probe_ru.po")"
if [ -n "$found" ]; then
    echo "FAIL: translations/veclan-probe_ru.po, brought up to date by msgmerge:" >&2
    echo "$found" >&2
    echo "(translate what is listed in translations/veclan-probe_ru.po, and drop its fuzzy marks)" >&2
    exit 1
fi
# Nothing in the catalogue that the sources no longer have.
obsolete="$(msgattrib --only-obsolete --no-wrap "$scratch/veclan-probe_ru.po" | sed -n 's/^#~ msgid "\(..*\)"$/\1/p')"
[ -z "$obsolete" ] || { echo "FAIL: texts the probe no longer has: $obsolete" >&2; exit 1; }

# The faults it must find: a text left untranslated, a fuzzy one, a lost place holder.
sed 's/^msgstr " (новая инициализация связи?)"$/msgstr ""/' \
    "$scratch/veclan-probe_ru.po" > "$scratch/untranslated.po"
[ -n "$(faults_of "$scratch/untranslated.po" | grep untranslated)" ] || { echo "FAIL: an untranslated text went unnoticed" >&2; exit 1; }
awk 'done == 0 && /^msgid "[a-z]/ { print "#, fuzzy"; done = 1 } { print }' \
    "$scratch/veclan-probe_ru.po" > "$scratch/fuzzy.po"
[ -n "$(faults_of "$scratch/fuzzy.po" | grep fuzzy)" ] || { echo "FAIL: a fuzzy text went unnoticed" >&2; exit 1; }
sed 's/^msgstr "блоков: %1"$/msgstr "блоков:"/' "$scratch/veclan-probe_ru.po" > "$scratch/holder.po"
[ -n "$(faults_of "$scratch/holder.po" | grep 'place holders')" ] || { echo "FAIL: a lost place holder went unnoticed" >&2; exit 1; }
echo "translations/veclan-probe_ru.po: $(msgfmt --statistics --output-file=/dev/null "$scratch/veclan-probe_ru.po" 2>&1)"
