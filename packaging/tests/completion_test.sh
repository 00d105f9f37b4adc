#!/usr/bin/env bash
# Runs the bash completion of trawlex-cli on typed command lines and checks
# what it offers. Usage: completion_test.sh path/to/completion
set -uo pipefail

# Stand-ins for the builtins that only work while readline completes.
compopt() { :; }
complete() { :; }
# shellcheck source=/dev/null
source "$1"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src/net" "$work/spare"
: >"$work/src/file.c"
cd "$work" || exit 2

failed=0
# expect "typed line, the cursor at its end" "offers, sorted, space-separated"
expect() {
    local line=$1 want=$2
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _trawlex_cli
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//')
    if [[ $got != "$want" ]]; then
        printf 'FAIL: [%s] offers [%s], not [%s]\n' "$line" "$got" "$want"
        failed=1
    fi
}

expect 'trawlex-cli --lay' '--layout='
expect 'trawlex-cli --layout=' '--layout=C --layout=H --layout=L --layout=N'
expect 'trawlex-cli --layout ' 'C H L N'
expect 'trawlex-cli --color=a' '--color=always --color=auto'
expect 'trawlex-cli --no' '--no-filename --no-ignore-files --no-messages'
expect 'trawlex-cli --colour=n' '--colour=never'
expect 'trawlex-cli --files' '--files-with-matches --files-without-match'
# A directory's bare name for --exclude-dir, with no '/' after it.
expect 'trawlex-cli --exclude-dir=s' '--exclude-dir=spare --exclude-dir=src'
expect 'trawlex-cli --max-depth 2 s' 'spare src'
expect 'trawlex-cli --ig' '--ignore-case --ignore-files'
# Option arguments of their own are not operands either.
expect 'trawlex-cli -t c s' 'spare src'
expect 'trawlex-cli --ext' '--extended-regexp'
expect 'trawlex-cli --only' '--only-matching'
expect 'trawlex-cli -f s' 'spare src'
expect 'trawlex-cli -r s' 'spare src'
expect 'trawlex-cli -r src/' 'src/net'
# Every operand may be a DIRSPEC: several are searched in turn.
expect 'trawlex-cli src/ s' 'spare src'
expect 'trawlex-cli -e x s' 'spare src'
expect 'trawlex-cli -m 3 -e x --max-count 2 s' 'spare src'
# Option arguments are not operands.
expect 'trawlex-cli -j 4 --layout C s' 'spare src'
# After "--", a word with a dash is an operand too.
expect 'trawlex-cli -- -x s' 'spare src'

if ((failed)); then exit 1; fi
echo "completion: all cases passed"
