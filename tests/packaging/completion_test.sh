#!/bin/bash
# The bash completion as bash calls it: the words of the line, the last one being completed.
# Usage: completion_test.sh <completion file>
set -eu
. "$1"
status=0
while IFS='|' read -r line want; do
  [ -n "$line" ] && [ "${line#\#}" = "$line" ] || continue
  read -ra COMP_WORDS <<< "$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
  COMPREPLY=()
  _ostvane_agent
  got="${COMPREPLY[*]}"
  [ "$got" = "$want" ] || { echo "completing \"$line\": got \"$got\", want \"$want\"" >&2; status=1; }
done <<'CASES'
# line as bash splits it (a trailing blank: an empty word is completed)|offers
ostvane-agent --s|--scan --status --server
ostvane-agent -s|-scan -status -server
ostvane-agent --list|--list-updates
ostvane-agent -export =|json csv
ostvane-agent --export = c|csv
ostvane-agent -log-level = w|warn
ostvane-agent -export=j|-export=json
ostvane-agent -export |json csv
ostvane-agent -server |
ostvane-agent -server = |
CASES
exit $status
