#!/usr/bin/env bash
# Lists every `(void)` cast of a call in the C++ files under the given folders that carries no
# reason: a `//` comment on its own line, or a comment line right above it (or above the brace-less
# if/for/while whose body it is); a run of casts right under a reasoned one shares its reason.
# Prints "file:line: text" for each and exits 1 when there is any.
set -euo pipefail
if [ "$#" -eq 0 ]; then
    echo "usage: dropped_results.sh FOLDER..." >&2
    exit 2
fi
for folder in "$@"; do
    if [ ! -d "$folder" ]; then
        echo "dropped_results.sh: no folder $folder" >&2
        exit 2
    fi
done
found=$(find "$@" -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z | xargs -0 awk '
    FNR == 1 { covered = 0; header_reasoned = 0; previous = "" }
    {
        line = $0
        text = line
        sub(/^[ \t]+/, "", text)
        is_comment = (text ~ /^\/\//)
        # A cast of a call: "(void)" not after a name (that is a parameter list), followed by an
        # expression that calls something before its statement ends.
        cast_at = match(line, /(^|[^A-Za-z0-9_>])\(void\)[ \t]*[!*(:A-Za-z_]/)
        if (!is_comment && cast_at) {
            rest = substr(line, cast_at + RLENGTH - 1)
            statement = rest
            sub(/;.*/, "", statement)
            is_call = (statement ~ /\(/) || (rest !~ /;/)
            if (is_call) {
                # A "//" inside a string literal ("https://...") is no comment.
                after = substr(line, cast_at)
                gsub(/"([^"\\]|\\.)*"/, "\"\"", after)
                reasoned = (after ~ /\/\//) || previous == "comment" || (previous == "header" && header_reasoned) \
                    || (previous == "cast" && covered)
                if (!reasoned)
                    printf "%s:%d: %s\n", FILENAME, FNR, text
                covered = reasoned
                previous = "cast"
                next
            }
        }
        if (text == "")
            next
        if (!is_comment && text ~ /^(if|for|while)[ \t]*\(.*\)[ \t]*$/) {
            header_reasoned = (previous == "comment")
            previous = "header"
        } else {
            previous = is_comment ? "comment" : "code"
        }
        covered = 0
    }')
if [ -n "$found" ]; then
    echo "$found"
    echo "dropped_results.sh: $(echo "$found" | wc -l) dropped result(s) without a reason beside them" >&2
    exit 1
fi
