#!/usr/bin/env bash
# Runs one command inside a qemu guest that has an ALSA sequencer: Debian's
# kernel (from fetch-kernel.sh's cache) boots under software emulation with a
# small initramfs that loads snd-seq-dummy ("Midi Through") and snd-virmidi
# (a raw MIDI card with its sequencer port), mounts the host's root read-only
# over 9p under a writable in-memory overlay and runs the command there in the
# same folder, with /run and HOME on a fresh tmpfs. Nothing the guest writes
# reaches the host. The guest's exit status comes back as this script's.
#
# The host's root is shared rather than copied into the initramfs: the test
# programs then find their libraries, libasound's configuration, the driver
# program, alsa-utils and the build tree's resources at the very paths they
# were built for, and nothing has to chase ldd's list.
#
#   run-in-guest.sh [--timeout SECONDS] [--force] [--print-command] -- COMMAND [ARG...]
#
# Exit status 77 (a skip for ctest), with the reason, when qemu or the kernel
# is missing, or when the host has a sequencer of its own (the tests then run
# there directly; --force boots the guest all the same).
set -euo pipefail

timeout_s=300
force=0
print_command=0
while [ $# -gt 0 ]; do
  case "$1" in
    --timeout) timeout_s="$2"; shift 2 ;;
    --force) force=1; shift ;;
    --print-command) print_command=1; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: run-in-guest.sh [--timeout SECONDS] [--force] [--print-command] -- COMMAND [ARG...]" >&2; exit 2; }

# The command as the guest runs it: in the same folder, and in an environment
# that starts empty, so the sanitizers' options (suppression files, exit codes)
# are carried over, or a sanitizer build's tests would run with the defaults.
guest_command() {
  printf 'cd %q 2>/dev/null || cd /\n' "$PWD"
  for option in ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS; do
    if [ -n "${!option+set}" ]; then printf 'export %s=%q\n' "$option" "${!option}"; fi
  done
  printf 'exec'
  printf ' %q' "$@"
  printf '\n'
}

# Only what the guest would run, without booting it.
if [ "$print_command" -eq 1 ]; then
  guest_command "$@"
  exit 0
fi

skip() { echo "SKIPPED: $*"; exit 77; }

if [ -e /dev/snd/seq ] && [ "$force" -eq 0 ]; then
  skip "this machine has /dev/snd/seq, so the sequencer tests run on it directly"
fi
qemu="$(command -v qemu-system-x86_64 || true)"
[ -n "$qemu" ] || skip "no qemu-system-x86_64 (Debian package qemu-system-x86; scripts/install-deps.sh installs it)"
busybox=/bin/busybox
if ! [ -x "$busybox" ] || ! { ldd "$busybox" 2>&1 || true; } | grep -q "not a dynamic executable"; then
  skip "no static busybox for the guest's init (Debian package busybox-static)"
fi
cache="${QUIRAVO_GUEST_CACHE:-${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/quiravo/guest-kernel}"
kernel_dir="$(ls -d "$cache"/*/ 2>/dev/null | head -n1 || true)"
if [ -z "$kernel_dir" ] || ! [ -f "$kernel_dir/vmlinuz" ] || ! [ -f "$kernel_dir/load-order" ]; then
  skip "no guest kernel in $cache (tests/guest/fetch-kernel.sh fetches Debian's; scripts/install-deps.sh runs it)"
fi
kernel_dir="${kernel_dir%/}"

work="$(mktemp -d "${TMPDIR:-/tmp}/quiravo-guest.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The initramfs: busybox, the modules in load order, /init and the command.
root="$work/initramfs"
mkdir -p "$root/bin" "$root/modules" "$root/proc" "$root/sys" "$root/dev" "$root/host"
cp "$busybox" "$root/bin/busybox"
cp "$kernel_dir"/modules/*.ko "$root/modules/"
cp "$kernel_dir/load-order" "$root/modules/load-order"
guest_command "$@" >"$root/command"
cat >"$root/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
fail() { echo "guest: $*"; echo "QUIRAVO-GUEST-EXIT 125"; poweroff -f; }
while read -r m; do
  case "$m" in
    snd-seq-dummy.ko) args="ports=2" ;;
    snd-virmidi.ko) args="midi_devs=1" ;;
    *) args="" ;;
  esac
  insmod "/modules/$m" $args || fail "cannot load $m"
done </modules/load-order
mkdir -p /lower /rw
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144,cache=loose hostroot /lower || fail "cannot mount the host's root"
# Writable in memory: tools that write beside what they run (caches, temp
# files next to a configuration) work, and nothing reaches the host.
mount -t tmpfs tmpfs /rw
mkdir -p /rw/upper /rw/work
mount -t overlay overlay -o lowerdir=/lower,upperdir=/rw/upper,workdir=/rw/work /host || fail "cannot lay a writable layer over the host's root"
mount -t proc proc /host/proc
mount -t sysfs sys /host/sys
mount -t devtmpfs dev /host/dev
mkdir -p /host/dev/pts /host/dev/shm 2>/dev/null
mount -t devpts devpts /host/dev/pts
mount -t tmpfs tmpfs /host/dev/shm
# /tmp stays as the overlay shows it: a build tree or checkout under the
# host's /tmp must remain visible.
mount -t tmpfs tmpfs /host/run
[ -e /host/dev/snd/seq ] || fail "no /dev/snd/seq after loading the sound modules"
cp /command /host/run/guest-command
chroot /host /usr/bin/env -i HOME=/run/guest-home TMPDIR=/tmp XDG_RUNTIME_DIR=/run/guest-runtime LANG=C.UTF-8 \
  PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin QUIRAVO_IN_GUEST=1 CI=true TERM=dumb \
  /bin/bash -c 'mkdir -p /run/guest-home /run/guest-runtime && chmod 700 /run/guest-runtime && . /run/guest-command' </dev/console
status=$?
echo
echo "QUIRAVO-GUEST-EXIT $status"
sync
poweroff -f
INIT
chmod +x "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet) >"$work/initramfs.cpio"

# Software emulation: no /dev/kvm is needed. Two emulated processors run on
# two host threads. On a busy host the emulated timer can run late enough for
# the kernel's early IO-APIC timer check to fail and panic the boot: the check
# is skipped, as on any virtual machine.
console="$work/console.log"
set +e
timeout --kill-after=10 "$timeout_s" "$qemu" \
  -machine q35,accel=tcg -cpu max -smp 2 -m 1G \
  -kernel "$kernel_dir/vmlinuz" -initrd "$work/initramfs.cpio" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1 no_timer_check rdinit=/init" \
  -fsdev "local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap" \
  -device "virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot" \
  -nographic -no-reboot -nic none </dev/null 2>"$work/qemu.err" | tee "$console" |
  sed -u -e 's/\r//g' -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\x1bc//g'
status=${PIPESTATUS[0]}
set -e
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  echo "run-in-guest: the guest did not finish within ${timeout_s} s" >&2
  exit 1
fi
code="$(tr -d '\r' <"$console" | sed -n 's/.*QUIRAVO-GUEST-EXIT \([0-9][0-9]*\)$/\1/p' | tail -n1)"
if [ -z "$code" ]; then
  echo "run-in-guest: the guest stopped without reporting a status (qemu exit $status)" >&2
  cat "$work/qemu.err" >&2
  exit 1
fi
exit "$code"
