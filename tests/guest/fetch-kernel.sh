#!/usr/bin/env bash
# Fetches Debian's current amd64 kernel package (never installed: unpacked with
# dpkg-deb) and keeps, in the guest cache, its boot image and the modules the
# sequencer guest loads, with their load order. Idempotent: a cache holding the
# version apt names today is left as it is.
set -euo pipefail

cache="${QUIRAVO_GUEST_CACHE:-${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/quiravo/guest-kernel}"
# The sound modules the tests need, then the 9p file system the guest reads the
# host's root through and the overlay that makes it writable in memory.
modules=(snd-seq-dummy snd-virmidi snd-rawmidi snd-seq-midi 9pnet_virtio 9p virtio_pci overlay)

# The versioned image package the meta package points at today.
package="$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*-amd64\)$/\1/p' | head -n1)"
if [ -z "$package" ]; then
  echo "fetch-kernel: apt knows no linux-image-amd64 (run apt-get update)" >&2
  exit 1
fi
version="${package#linux-image-}"
if [ -f "$cache/$version/vmlinuz" ] && [ -f "$cache/$version/load-order" ] &&
  [ "$(cat "$cache/$version/wanted" 2>/dev/null)" = "${modules[*]}" ]; then
  exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # apt's download user reads the folder
(cd "$work" && apt-get download -q "$package" >/dev/null 2>"$work/download.log") || {
  cat "$work/download.log" >&2
  exit 1
}
dpkg-deb -x "$work"/*.deb "$work/root"
tree="$work/root/lib/modules/$version"
# The package leaves modules.dep to its install script.
depmod -b "$work/root" "$version"

# Each module after everything it needs, once.
declare -A placed=()
order=()
place() {
  local path="$1" dep
  [ -n "${placed[$path]:-}" ] && return 0
  placed[$path]=1
  # modules.dep lists what a module needs, the first loaded last.
  local deps
  deps="$(sed -n "s|^${path}: *||p" "$tree/modules.dep")"
  for dep in $(echo "$deps" | tr ' ' '\n' | tac); do place "$dep"; done
  order+=("$path")
}
for name in "${modules[@]}"; do
  file="$(grep -E "(^|/)${name}\.ko(\.[a-z]+)?:" "$tree/modules.dep" | cut -d: -f1 | head -n1)"
  if [ -z "$file" ]; then
    # Built into the image: nothing to load.
    grep -qE "/${name}\.ko$" "$tree/modules.builtin" && continue
    echo "fetch-kernel: $package has no module $name" >&2
    exit 1
  fi
  place "$file"
done

staged="$work/stage"
mkdir -p "$staged/modules"
cp "$work/root/boot/vmlinuz-$version" "$staged/vmlinuz"
for path in "${order[@]}"; do
  base="$(basename "$path")"
  case "$base" in
    *.ko.xz) xz -dc "$tree/$path" >"$staged/modules/${base%.xz}" ;;
    *.ko.zst) zstd -qdc "$tree/$path" >"$staged/modules/${base%.zst}" ;;
    *) cp "$tree/$path" "$staged/modules/$base" ;;
  esac
  echo "${base%.ko*}.ko" >>"$staged/load-order"
done

echo "${modules[*]}" >"$staged/wanted"

mkdir -p "$cache"
rm -rf "${cache:?}/$version"
mv "$staged" "$cache/$version"
# Older kernels are no longer wanted.
for old in "$cache"/*; do
  [ "$old" = "$cache/$version" ] || rm -rf "$old"
done
echo "fetch-kernel: $package in $cache/$version"
