#!/usr/bin/env bash
# The layering of src/: a unit includes only its own layer and the layers below it,
#   game -> components -> dac/mysql -> dac/common -> platform
# (components may also use dac/common directly); Qt headers (<Q...>) only in src/game and
# src/platform/qt; src/platform/qt (the Qt adapters) stands on src/platform alone, as the rest of
# the ground floor does, and is included only by src/game (tools/ stand on top of everything and
# are not checked).
#
#   layering_test.sh <source root>   checks <root>/src; exit 1 listing every violation
#   layering_test.sh --self-test     checks that a tree with planted violations is refused
set -u

# The layer of a path below src/ (a source file or the target of an include).
layer_of() {
    case "$1" in
        platform/qt/*) echo platform_qt ;;
        platform/*) echo platform ;;
        dac/common/*) echo dac_common ;;
        dac/mysql/*) echo dac_mysql ;;
        components/*) echo components ;;
        game/*) echo game ;;
        *) echo "" ;;
    esac
}

# Whether a unit of layer $1 may include a header of layer $2.
allowed() {
    local from=$1 to=$2
    [ "$from" = "$to" ] && return 0
    case "$from" in
        platform) return 1 ;;
        platform_qt) [[ $to == platform ]] ;;
        dac_common) [[ $to == platform ]] ;;
        dac_mysql) [[ $to == platform || $to == dac_common ]] ;;
        components) [[ $to == platform || $to == dac_common || $to == dac_mysql ]] ;;
        game) [[ $to != "" ]] ;;
        *) return 1 ;;
    esac
}

check_tree() {
    local root=$1 bad=0 file rel from line inc to
    if [ ! -d "$root/src" ]; then
        echo "layering: no src/ below $root" >&2
        return 2
    fi
    while IFS= read -r file; do
        rel=${file#"$root/src/"}
        from=$(layer_of "$rel")
        if [ -z "$from" ]; then
            echo "layering: $rel: a unit outside every layer (src/platform, src/platform/qt, src/dac/common, src/dac/mysql, src/components, src/game)"
            bad=1
            continue
        fi
        while IFS= read -r line; do
            if [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
                inc=${BASH_REMATCH[1]}
                to=$(layer_of "$inc")
                # A bare name is a header of the unit's own folder or one the build generates
                # for it (BuildConfig.h, ui_*.h): the unit's own layer.
                [[ $inc != */* ]] && to=$from
                if ! allowed "$from" "$to"; then
                    echo "layering: src/$rel includes \"$inc\": layer ${from} may not include ${to:-an unknown layer}"
                    bad=1
                fi
            elif [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<(Q[^>]*)\> ]]; then
                if [[ $from != game && $from != platform_qt ]]; then
                    echo "layering: src/$rel includes <${BASH_REMATCH[1]}>: Qt belongs to src/game and src/platform/qt only"
                    bad=1
                fi
            fi
        done < "$file"
    done < <(find "$root/src" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.h.in' \) | sort)
    return $bad
}

self_test() {
    local tmp out status
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' RETURN
    mkdir -p "$tmp/src/platform/qt" "$tmp/src/dac/common" "$tmp/src/dac/mysql" "$tmp/src/components" "$tmp/src/game"
    # A sound tree first: every allowed direction once.
    printf '#include "platform/CodePage.h"\n#include <string>\n' > "$tmp/src/dac/common/Good.cpp"
    printf '#include "dac/common/Good.h"\n#include "platform/X.h"\n' > "$tmp/src/dac/mysql/Good.cpp"
    printf '#include "dac/mysql/Good.h"\n#include "dac/common/Good.h"\n' > "$tmp/src/components/Good.cpp"
    printf '#include "platform/CodePage.h"\n#include <QWidget>\n' > "$tmp/src/platform/qt/Good.cpp"
    printf '#include "components/Good.h"\n#include "platform/qt/Good.h"\n#include "ui_Good.h"\n#include <QString>\n' \
        > "$tmp/src/game/Good.cpp"
    if ! out=$(check_tree "$tmp"); then
        echo "self-test: a sound tree was refused:"
        echo "$out"
        return 1
    fi
    # Then one violation of each rule.
    printf '#include "components/Uni.h"\n' > "$tmp/src/dac/common/Up.cpp"
    printf '  #  include <QString>\n' > "$tmp/src/components/Qt.cpp"
    printf '#include "platform/qt/Dialogs.h"\n' > "$tmp/src/dac/mysql/Adapter.cpp"
    printf '#include "dac/common/CRVio.h"\n' > "$tmp/src/platform/Down.h"
    printf '#include "game/Session.h"\n' > "$tmp/src/components/Game.cpp"
    printf '#include "dac/common/DBAccess.h"\n' > "$tmp/src/platform/qt/Grid.h"
    out=$(check_tree "$tmp")
    status=$?
    local expected=(
        'src/dac/common/Up.cpp includes "components/Uni.h": layer dac_common may not include components'
        'src/components/Qt.cpp includes <QString>: Qt belongs to src/game and src/platform/qt only'
        'src/dac/mysql/Adapter.cpp includes "platform/qt/Dialogs.h": layer dac_mysql may not include platform_qt'
        'src/platform/Down.h includes "dac/common/CRVio.h": layer platform may not include dac_common'
        'src/components/Game.cpp includes "game/Session.h": layer components may not include game'
        'src/platform/qt/Grid.h includes "dac/common/DBAccess.h": layer platform_qt may not include dac_common'
    )
    local e ok=0
    [ $status -eq 1 ] || { echo "self-test: violations gave status $status, not 1"; ok=1; }
    for e in "${expected[@]}"; do
        grep -qF "layering: $e" <<< "$out" || { echo "self-test: not reported: $e"; ok=1; }
    done
    [ "$(grep -c '^layering:' <<< "$out")" -eq ${#expected[@]} ] || { echo "self-test: reports beyond the planted ones:"; echo "$out"; ok=1; }
    [ $ok -eq 0 ] && echo "self-test: every planted violation reported, the sound tree accepted"
    return $ok
}

if [ "${1:-}" = "--self-test" ]; then
    self_test
    exit $?
fi
check_tree "${1:?usage: layering_test.sh <source root> | --self-test}"
status=$?
[ $status -eq 0 ] && echo "layering: src/ keeps its layers"
exit $status
