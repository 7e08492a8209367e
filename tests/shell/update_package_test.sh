#!/usr/bin/env bash
# The update source's build settings and the update package:
# - the program's context compiles with a minisign public key made here and
#   fails to compile with a malformed one;
# - scripts/make-update-package.sh packs the installed tree (the program, its
#   helper and its resources) and signs it with a trusted comment naming the
#   version and the platform, which Debian's minisign verifies.
#   update_package_test.sh BUILD_DIR SOURCE_DIR CXX
set -euo pipefail
build=$1 source=$2 cxx=$3
command -v minisign > /dev/null || { echo "SKIP: Debian's minisign is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

minisign -G -W -p "$work/key.pub" -s "$work/key.sec" > /dev/null
key=$(base64 -w0 "$work/key.pub")
# The key file with the end of its key line cut off. (The file's length, and so
# its Base64 text's, varies: minisign writes the key id in its comment without
# leading zeros.)
cut_short=$(head -c -5 "$work/key.pub" | base64 -w0)

compile_context() {
  "$cxx" -std=c++20 -fsyntax-only -I"$source" -I"$source/src" -I"$build/generated" \
    -DQUIRAVO_BUG_REPORT_BASE='""' -DQUIRAVO_UPDATE_ENDPOINT='"https://updates.example/latest-{{target}}.json"' \
    -DQUIRAVO_UPDATE_PUBKEY="\"$1\"" "$source/src/shell/app_context.cpp"
}
compile_context "$key"
compile_context "" # no update source
garbage=$(printf 'untrusted comment: x\nnot a key\n' | base64 -w0)
for bad in "$cut_short" "${key}AAAA" "$garbage" "$(base64 -w0 < /dev/null)x"; do
  if compile_context "$bad" 2> "$work/errors"; then
    echo "a malformed key compiled: $bad"
    exit 1
  fi
  grep -q "QUIRAVO_UPDATE_PUBKEY is not the Base64 text of a minisign public-key file" "$work/errors" || {
    cat "$work/errors"
    exit 1
  }
done

bash "$source/scripts/make-update-package.sh" "$build" "$work/key.sec" https://updates.example/pkg "$work/out" > /dev/null
package=$(ls "$work"/out/quiravo-*.tar.gz)
tar -tzf "$package" > "$work/members"
for member in ./bin/quiravo ./bin/relprobe ./share/quiravo/; do
  grep -qx "$member" "$work/members" || { echo "the package lacks $member"; exit 1; }
done
if grep -E '^/|(^|/)\.\.(/|$)' "$work/members"; then
  echo "the package has members leading out"
  exit 1
fi
minisign -V -p "$work/key.pub" -m "$package" -x "$package.minisig" > "$work/verified"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
grep -q "version:$version" "$work/verified" || { cat "$work/verified"; exit 1; }
grep -q "target:linux-" "$work/verified" || { cat "$work/verified"; exit 1; }
python3 - "$work"/out/latest-*.json "$package.minisig" <<'PY'
import base64, json, sys
document = json.load(open(sys.argv[1]))
(entry,) = document["platforms"].values()
assert entry["url"].startswith("https://updates.example/pkg/quiravo-"), entry
assert base64.b64decode(entry["signature"]) == open(sys.argv[2], "rb").read()
PY
echo "update package and key settings: ok"
