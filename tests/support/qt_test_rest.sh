#!/usr/bin/env bash
# Runs a Qt Test executable on every test function and data row except the ones named, which CTest runs as tests
# of their own (the SPLIT of stovrin_add_test in tests/CMakeLists.txt). A name that the executable does not have
# fails the run, so that a renamed function or row cannot drop out of both.
# Usage: qt_test_rest.sh EXECUTABLE FUNCTION[:DATA TAG]...
set -euo pipefail
exe=$1
shift

declare -A apart=()  # a function or function:tag run elsewhere
declare -A partly=() # a function with some of its rows run elsewhere
for name in "$@"; do
    apart[$name]=1
    [[ $name == *:* ]] && partly[${name%%:*}]=1
done

# -functions prints one "name()" line per test function; -datatags one "Class function [tag]" line per row.
mapfile -t functions < <("$exe" -functions | sed -n 's/^\([A-Za-z_][A-Za-z0-9_]*\)()$/\1/p')
[ ${#functions[@]} -gt 0 ] || {
    echo "qt_test_rest: $exe lists no test functions" >&2
    exit 1
}
rows=$("$exe" -datatags)
if grep -q ' __global__ ' <<<"$rows"; then
    echo "qt_test_rest: $exe has global data rows, which this script does not split" >&2
    exit 1
fi

found=()
selected=()
for function in "${functions[@]}"; do
    if [ -n "${apart[$function]:-}" ]; then
        found+=("$function")
    elif [ -n "${partly[$function]:-}" ]; then
        while IFS= read -r line; do
            # "Class function tag": the tag is all that follows the function's name and its space.
            [[ $line =~ ^[A-Za-z_][A-Za-z0-9_]*\ $function\ (.*)$ ]] || continue
            row=$function:${BASH_REMATCH[1]}
            if [ -n "${apart[$row]:-}" ]; then
                found+=("$row")
            else
                selected+=("$row")
            fi
        done <<<"$rows"
    else
        selected+=("$function")
    fi
done

for name in "$@"; do
    if ! printf '%s\n' "${found[@]}" | grep -qxF -- "$name"; then
        echo "qt_test_rest: $exe has no test function or data row $name" >&2
        exit 1
    fi
done
[ ${#selected[@]} -gt 0 ] || {
    echo "qt_test_rest: every test function of $exe runs elsewhere; nothing is left here" >&2
    exit 1
}
exec "$exe" "${selected[@]}"
