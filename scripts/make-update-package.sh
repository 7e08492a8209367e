#!/usr/bin/env bash
# Makes an update package from a built tree: the installed tree (cmake --install,
# component "program") packed as a gzip'd tar archive, its minisign signature
# whose trusted comment names the version and the platform (the updater accepts
# a package only for the version and platform its signature names), and the
# release document's entry for it.
#
#   scripts/make-update-package.sh <build dir> <minisign secret key> <package URL base> <out dir>
#
# The public half of the key, as `base64 -w0 minisign.pub`, is the build setting
# QUIRAVO_UPDATE_PUBKEY. The first installation of an updatable copy:
#   cmake --install <build dir> --component program --prefix <root>/versions/<version>
#   ln -s versions/<version> <root>/current      # start <root>/current/bin/quiravo
set -euo pipefail

if [ $# -ne 4 ]; then
  sed -n '7p' "$0" >&2
  exit 2
fi
build="$1" key="$2" base="${3%/}" out="$4"

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
[ -n "$version" ] || { echo "no project version in $build/CMakeCache.txt" >&2; exit 1; }
case "$(uname -m)" in
  x86_64) target=linux-x86_64 ;;
  aarch64) target=linux-aarch64 ;;
  *) target="linux-$(uname -m)" ;;
esac

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --component program --prefix "$stage/tree"
[ -x "$stage/tree/bin/quiravo" ] || { echo "the installed tree has no bin/quiravo" >&2; exit 1; }

mkdir -p "$out"
name="quiravo-$version-$target.tar.gz"
tar -C "$stage/tree" --owner=0 --group=0 --numeric-owner --sort=name -czf "$out/$name" .
minisign -S -s "$key" -m "$out/$name" -x "$out/$name.minisig" \
  -t "timestamp:$(date +%s)	file:$name	version:$version	target:$target"

python3 - "$version" "$target" "$base/$name" "$out/$name.minisig" > "$out/latest-$target.json" <<'PY'
import base64, datetime, json, sys
version, target, url, sig = sys.argv[1:5]
signature = base64.b64encode(open(sig, 'rb').read()).decode()
print(json.dumps({
    "version": version,
    "notes": "",
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime('%Y-%m-%dT%H:%M:%SZ'),
    "platforms": {target: {"url": url, "signature": signature}},
}, indent=2))
PY
echo "wrote $out/$name, its signature and $out/latest-$target.json"
