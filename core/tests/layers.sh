#!/bin/sh
# Keeps the layers true. Usage: layers.sh REPO_ROOT CORE_ONLY_BINARY
# 1. Every include of a core module names its own folder or one below it (upload and maintenance
#    are siblings: neither reaches the other); the platform layer may include any core module.
# 2. A program linking only the core needs no desktop library.
set -eu
root="$1"
binary="$2"
status=0
# module: the folders it may include besides its own, lowest first.
while read -r module allowed; do
    for dir in "$root/core/src/$module" "$root/platform/src/$module"; do
        [ -d "$dir" ] || continue
        bad=$(grep -Ho '^#include "[a-z_]*/' "$dir"/*.h "$dir"/*.cpp 2>/dev/null |
            sed 's|^\(.*\):#include "\([a-z_]*\)/$|\2 \1|' |
            while read -r target file; do
                case " $module $allowed " in *" $target "*) ;; *) echo "$file includes $target/" ;; esac
            done)
        if [ -n "$bad" ]; then
            echo "$bad"
            status=1
        fi
    done
done <<'LAYERS'
util
runtime util
store runtime util
session store runtime util
workflow session store runtime util
upload workflow session store runtime util
maintenance workflow session store runtime util
commands upload maintenance workflow session store runtime util
platform commands upload maintenance workflow session store runtime util
LAYERS
desktop=$(readelf -d "$binary" | grep NEEDED | grep -E 'lib(gtk|gdk|gio|secret|notify|webkit)' || true)
if [ -n "$desktop" ]; then
    echo "the core links desktop libraries:"
    echo "$desktop"
    status=1
fi
exit $status
