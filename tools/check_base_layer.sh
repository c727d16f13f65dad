#!/usr/bin/env bash
# Fails when the base layer (src/core, src/ipc) names a type of a layer above
# it, even by a forward declaration: a qualified name (desktop::Foo) or a
# namespace block of a higher layer. The include views of the build stop an
# include of a higher folder; this stops the names that need no include.
#
# The higher namespaces are those the other folders under src/ declare
# (namespace mirevan::<name>), less those the base layer declares itself,
# and the layers' own names besides.
#
#   tools/check_base_layer.sh SOURCE_DIR [STAMP]
set -euo pipefail

source_dir=${1:?usage: check_base_layer.sh SOURCE_DIR [STAMP]}
stamp=${2:-}
base=("$source_dir/src/core" "$source_dir/src/ipc")

declared() {
    grep -rhoE '^\s*namespace\s+mirevan::[a-z_]+' "$@" --include='*.hpp' --include='*.cpp' 2>/dev/null |
        sed -E 's/.*mirevan::([a-z_]+).*/\1/' | sort -u
}

own=$(declared "${base[@]}")
others=()
for folder in "$source_dir"/src/*/; do
    case "$folder" in */src/core/ | */src/ipc/) continue ;; esac
    others+=("$folder")
done
higher=$( (declared "${others[@]}"
    printf '%s\n' ai_chat avatars config control_listener desktop notifications screen_context_capture \
        surface_windows shell platform platform_windows macos_window startup) | sort -u | grep -vxF -f <(printf '%s\n' $own) || true)
if [[ -z "$higher" ]]; then
    echo "check_base_layer: no higher namespaces found under $source_dir/src" >&2
    exit 1
fi
names=$(paste -sd'|' <<<"$higher")

# Comments are left out: a comment may speak of a subsystem.
found=$(find "${base[@]}" -name '*.hpp' -o -name '*.cpp' | sort | while read -r file; do
    sed -E 's#//.*$##' "$file" | grep -nE "(^|[^A-Za-z0-9_])($names)::|namespace[[:space:]]+(mirevan::)?($names)([^A-Za-z0-9_]|$)" |
        sed "s#^#${file#"$source_dir"/}:#" || true
done)
if [[ -n "$found" ]]; then
    echo "The base layer (src/core, src/ipc) names a higher layer's type or namespace:" >&2
    echo "$found" >&2
    echo "Declare the interface in the subsystem that uses it (see docs/decisions/base-layer-names-no-subsystem.md)." >&2
    exit 1
fi
if [[ -n "$stamp" ]]; then
    touch "$stamp"
fi
