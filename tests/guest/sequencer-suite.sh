#!/usr/bin/env bash
# Inside the sequencer guest: runs each argument as one shell command (a test
# program with its filter, say), every one even after a failure, and answers
# non-zero when any failed. The guest makes a missing sequencer a failure
# (QUIRAVO_IN_GUEST), so a pass here means the tests ran against it.
set -u
failed=()
for command in "$@"; do
  echo "== $command"
  sh -c "$command" || failed+=("$command")
done
if ((${#failed[@]})); then
  printf 'FAILED in the guest: %s\n' "${failed[@]}"
  exit 1
fi
echo "all sequencer tests passed in the guest"
