#!/usr/bin/env bash
# Inside the sequencer guest: runs each test program given as PROGRAM=FILTER
# with that GoogleTest filter, every one even after a failure, and answers
# non-zero when any failed. The guest makes a missing sequencer a failure
# (QUIRAVO_IN_GUEST), so a pass here means the tests ran against it.
set -u
failed=()
for spec in "$@"; do
  program="${spec%%=*}"
  filter="${spec#*=}"
  echo "== $(basename "$program") --gtest_filter=$filter"
  "$program" --gtest_filter="$filter" --gtest_brief=0 || failed+=("$(basename "$program") $filter")
done
if ((${#failed[@]})); then
  printf 'FAILED in the guest: %s\n' "${failed[@]}"
  exit 1
fi
echo "all sequencer tests passed in the guest"
