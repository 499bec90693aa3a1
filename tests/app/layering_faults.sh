#!/usr/bin/env bash
# The layering check sees each kind of fault: a copy of the sources with one fault put in must
# fail it with the fault named, and the copy without a fault must pass.
# Usage: layering_faults.sh SOURCE_DIR VECLAN_BINARY
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$1"
program="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

copy() {
    rm -rf "$scratch/tree"
    mkdir -p "$scratch/tree"
    cp -r "$source_dir/src" "$scratch/tree/src"
}

copy
bash "$here/layering_check.sh" "$scratch/tree" "$program" >/dev/null || fail "the unchanged copy fails"

# file | line put in after its first include | what the check must say
while IFS='|' read -r file line expected; do
    copy
    sed -i "0,/^#include/s||$line\n&|" "$scratch/tree/src/$file"
    if out="$(bash "$here/layering_check.sh" "$scratch/tree" "$program" 2>&1)"; then
        fail "$file with '$line' passes"
    fi
    grep -qF -- "$expected" <<<"$out" || fail "$file with '$line': $out"
done <<'CASES'
engine/engine.cpp|#include "core/controller.h"|src/engine may not include from src/core
net/portserver.cpp|#include "core/controller.h"|src/net may not include from src/core
frontend/session.cpp|#include "net/portset.h"|src/frontend may not include from src/net
window/lvsmain.cpp|#include "net/portserver.h"|src/window may not include from src/net
headless/headless.cpp|#include "net/epolldispatcher.h"|src/headless may not include from src/net
trace/tracewriter.cpp|#include "rom/romloader.h"|src/trace may not include from src/rom
rom/romloader.cpp|#include "frontend/session.h"|src/rom may not include from src/frontend
window/lvsmain.cpp|#include "headless/headless.h"|src/window may not include from src/headless
app/main.cpp|#include "window/lvsmain.h"|src/app may not include from src/window
rom/fileops.cpp|#include "rom/systemfileops.h"|src/rom/fileops includes rom/systemfileops.h, which builds on fileops
rom/archiveimage.cpp|#include "rom/romloader.h"|src/rom/archiveimage includes rom/romloader.h, which builds on archiveimage
net/portconnection.cpp|#include "net/portserver.h"|which builds on portconnection
core/controller.cpp|#include "core/controllerthread.h"|which builds on controller
rom/posixfileops.h|#include "rom/romloader.h" // for the limit|src/rom/posixfileops includes rom/romloader.h, which builds on posixfileops
window/hintpanel.cpp|#include "lvsmain.h"|an include without its folder
engine/engine.cpp|#include <QString>|the engine includes Qt
trace/wiretrace.cpp|#include "net/portset.h"|src/trace may not include from src/net
trace/traceline.cpp|#include <QString>|the trace includes Qt
trace/tracewriter.cpp|#include <QString>|the trace includes Qt
CASES
echo "layering faults found"
