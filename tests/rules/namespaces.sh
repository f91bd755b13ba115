#!/usr/bin/env bash
# Lists the C++ files under app/ that declare a namespace other than their folder's:
# app/<folder>/... belongs in tovelin::<folder> (nested namespaces below it are fine); app/core is
# the root, tovelin and its own helpers, never a namespace named after a subsystem folder (or the
# workspace store). Prints "file: namespace" for each and exits 1 when there is any, unless
# --known LIST is given: then a file on LIST is expected to offend, and the check fails when a file
# offends that LIST does not name or LIST names a file that no longer offends, so the list of
# files still to move only shrinks.
set -euo pipefail
known=""
if [ "${1:-}" = "--known" ]; then known=$2; shift 2; fi
root=${1:-app}
[ -d "$root" ] || { echo "namespaces.sh: no folder $root" >&2; exit 2; }
folders=$(find "$root" -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort | paste -sd'|')
found=$(find "$root" -mindepth 2 -type f \( -name '*.cpp' -o -name '*.h' \) | sort | while read -r file; do
    folder=${file#"$root"/}; folder=${folder%%/*}
    grep -oE '^namespace tovelin(::[A-Za-z_][A-Za-z0-9_:]*)? \{' "$file" | sed -E 's/^namespace //; s/ \{$//' | sort -u | while read -r name; do
        if [ "$folder" = core ]; then
            first=${name#tovelin}; first=${first#::}; first=${first%%::*}
            if [ -n "$first" ] && [[ "$first" =~ ^($folders|workspace_store)$ ]]; then echo "$file: $name"; fi
        elif [ "$name" != "tovelin::$folder" ] && [[ "$name" != "tovelin::$folder::"* ]]; then
            echo "$file: $name"
        fi
    done
done)
if [ -z "$known" ]; then
    [ -z "$found" ] && exit 0
    echo "$found"; exit 1
fi
offenders=$(printf '%s\n' "$found" | sed -E 's/: .*//' | sort -u | sed '/^$/d')
listed=$( (grep -vE '^(#|$)' "$known" || true) | sort -u)
new=$(comm -23 <(echo "$offenders") <(echo "$listed"))
moved=$(comm -13 <(echo "$offenders") <(echo "$listed"))
status=0
if [ -n "$new" ]; then
    echo "files outside their folder's namespace (move them into it, do not list them):"
    printf '%s\n' "$found" | grep -F -f <(echo "$new") || true
    status=1
fi
if [ -n "$moved" ]; then
    echo "files now in their folder's namespace: remove them from $known"
    echo "$moved"
    status=1
fi
exit $status
