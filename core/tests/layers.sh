#!/bin/sh
# Keeps the layers true. Usage: layers.sh REPO_ROOT CORE_ONLY_BINARY
# 1. Every include of a core module names its own folder or one below it (upload and maintenance
#    are siblings: neither reaches the other); the platform layer may include any core module.
# 2. Every include of a shell folder (shell/src/) names its own folder, one of the table's below
#    it, or the core ("core" stands for every folder of core/src/); no source lies outside the
#    table's folders, so a new folder takes its place in the table first.
# 3. Every relative import of a page folder (ui/src/) names its own folder or one of the table's
#    below it; a test file may also import the page's test helpers (test/). Only the files at the
#    top of ui/src/ (the entry and the root component) import from anywhere.
# 4. A program linking only the core needs no desktop library.
set -eu
root="$1"
binary="$2"
status=0
core_modules=$(cd "$root/core/src" && for d in */; do printf '%s ' "${d%/}"; done)

# check_includes DIR...: reads "folder allowed..." lines and reports every #include "x/..." of a
# folder's sources whose x is neither the folder nor allowed.
check_includes() {
    while read -r module allowed; do
        allowed=$(echo " $allowed " | sed "s| core | $core_modules |")
        for base in "$@"; do
            dir="$base/$module"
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
    done
}

# The core: module, then the folders it may include besides its own, lowest first.
check_includes "$root/core/src" "$root/platform/src" <<'LAYERS'
util
runtime util
net util
store net runtime util
session store net runtime util
workflow session store net runtime util
upload workflow session store net runtime util
maintenance workflow session store net runtime util
commands upload maintenance workflow session store net runtime util
platform commands upload maintenance workflow session store net runtime util
LAYERS

# The shell, lowest first: crash and gtk are siblings (crash reporting needs no GTK), and only
# main/ wires everything together.
shell_layers='updater core
assets
app assets updater core
crash app assets updater core
gtk app assets updater platform core
bridge gtk app assets updater platform core
automation bridge gtk app assets updater platform core
main automation bridge gtk crash app assets updater platform core'
check_includes "$root/shell/src" <<LAYERS
$shell_layers
LAYERS
shell_folders=$(echo "$shell_layers" | cut -d' ' -f1 | tr '\n' ' ')
stray=$(cd "$root/shell/src" && find . -name '*.h' -o -name '*.cpp' | sed 's|^\./||' |
    while read -r file; do
        case " $shell_folders " in *" ${file%%/*} "*) ;; *) echo "shell/src/$file" ;; esac
    done)
if [ -n "$stray" ]; then
    echo "outside the shell's folders of this table:"
    echo "$stray"
    status=1
fi

# The page, lowest first: components never reach screens, lib never reaches either.
page_layers='lib
components lib
screens components lib
test screens components lib'
page="$root/ui/src"
if [ -d "$page" ]; then
    # One pass: each import's target folder is the first part of its path once it is resolved
    # against the importing file's folder.
    bad=$(cd "$page" && grep -rHoE --include='*.ts' --include='*.tsx' '(from|import) "\.[^"]*"' . |
        awk -v layers="$page_layers" '
            BEGIN {
                n = split(layers, lines, "\n")
                for (i = 1; i <= n; i++) {
                    split(lines[i], words, " ")
                    for (w in words) allowed[words[1] " " words[w]] = 1
                }
            }
            {
                file = substr($0, 3, index($0, ":") - 3)
                spec = $0
                sub(/^[^"]*"/, "", spec)
                sub(/"$/, "", spec)
                depth = split(file, parts, "/") - 1
                folder = depth > 0 ? parts[1] : ""
                if (folder == "") next
                if (!((folder " " folder) in allowed)) {
                    if (!(file in told)) print "ui/src/" file " lies outside the page'"'"'s folders of this table"
                    told[file] = 1
                    next
                }
                up = 0
                while (substr(spec, 1, 3) == "../") { up++; spec = substr(spec, 4) }
                sub(/^\.\//, "", spec)
                if (up < depth) next
                split(spec, rest, "/")
                target = rest[1]
                if ((folder " " target) in allowed) next
                if (target == "test" && file ~ /\.test\.tsx?$/) next
                print "ui/src/" file " imports " target "/"
            }')
    if [ -n "$bad" ]; then
        echo "$bad"
        status=1
    fi
fi

desktop=$(readelf -d "$binary" | grep NEEDED | grep -E 'lib(gtk|gdk|gio|secret|notify|webkit)' || true)
if [ -n "$desktop" ]; then
    echo "the core links desktop libraries:"
    echo "$desktop"
    status=1
fi
exit $status
