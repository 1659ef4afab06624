#!/usr/bin/env bash
# Runs the tests that need an ALSA sequencer on a real kernel: Debian's own kernel in a QEMU
# guest whose root is this machine's root, shared read-only, so that the build tree and every
# library installed here are there too. The guest has the kernel's Midi Through port, VirMIDI
# ports loaded and unloaded by the tests, and a USB MIDI device on the kernel's virtual USB bus
# that the kernel's own snd-usb-audio drives (tools/alsa-vm-usb.sh). It boots once and runs
# tools/alsa-vm-guest.sh, which runs the tests and the program's checks.
#
#   tools/run-alsa-vm.sh [BUILD_DIR]        (default build-normal, built beforehand)
#
# A machine whose own kernel has a sequencer needs none of this: `ctest -L alsa` runs the
# sequencer tests directly.
#
# Environment: ALSA_VM_CPUS (2), ALSA_VM_MEM (MiB, 1024), ALSA_VM_TIMEOUT (s, 900),
# ALSA_VM_CACHE (where the kernel and the initramfs are kept: BUILD_DIR/alsa-vm),
# ALSA_VM_CONSOLE=1 prints the guest's console after the run.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=$(cd "${1:-build-normal}" && pwd)
CACHE=${ALSA_VM_CACHE:-$BUILD/alsa-vm}
CPUS=${ALSA_VM_CPUS:-2}
MEM=${ALSA_VM_MEM:-1024}
TIMEOUT=${ALSA_VM_TIMEOUT:-900}
# The initramfs holds this script's init: named after the script, so that a change makes it anew.
INITRAMFS=$CACHE/initramfs-$(sha256sum "$ROOT/tools/run-alsa-vm.sh" | cut -c1-12).gz
# Loaded at boot; the rest is loaded by the guest's scripts and tests.
BOOT_MODULES="snd-seq-dummy snd-hrtimer"
# Everything the guest may load, with what it depends on, goes into the initramfs.
GUEST_MODULES="virtio_pci 9pnet_virtio 9p snd-seq-dummy snd-hrtimer snd-virmidi snd-seq-midi
               dummy_hcd libcomposite usb_f_midi snd-usb-audio"

say() { echo "run-alsa-vm: $*" >&2; }

[ -x "$BUILD/tests/alsa_tests" ] || { say "no $BUILD/tests/alsa_tests: build the tree first"; exit 2; }

need=()
for pair in qemu-system-x86_64:qemu-system-x86 busybox:busybox-static cpio:cpio depmod:kmod \
            aconnect:alsa-utils; do
    command -v "${pair%%:*}" >/dev/null || need+=("${pair#*:}")
done
# The initramfs needs a busybox that runs without the host's libraries.
file -L /bin/busybox 2>/dev/null | grep -q 'statically linked' || need+=(busybox-static)
if [ ${#need[@]} -gt 0 ]; then
    say "installing ${need[*]}"
    SUDO=; [ "$(id -u)" = 0 ] || SUDO=sudo
    $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

# The kernel is fetched, never installed: its image and modules are unpacked into the cache,
# and the modules the guest needs go into an initramfs made once.
make_initramfs() {
    local pkg work kver init
    pkg=$(apt-cache depends linux-image-amd64 2>/dev/null |
          awk '/Depends: linux-image-[0-9]/ { print $2; exit }')
    [ -n "$pkg" ] || { say "apt-cache knows no linux-image-amd64 (apt-get update?)"; exit 2; }
    work=$CACHE/work
    rm -rf "$work"; mkdir -p "$work/deb" "$work/tree" "$work/root"
    say "fetching $pkg"
    (cd "$work/deb" && apt-get download -qq "$pkg")
    dpkg-deb -x "$work"/deb/*.deb "$work/tree"
    kver=$(ls "$work/tree/lib/modules")
    depmod -b "$work/tree" "$kver"
    local root=$work/root
    mkdir -p "$root"/{bin,dev,proc,sys,host,lib/modules/"$kver"}
    cp /bin/busybox "$root/bin/busybox"
    for m in $GUEST_MODULES; do
        modprobe -d "$work/tree" -S "$kver" --show-depends "$m"
    done | awk '$1 == "insmod" { print $2 }' | sort -u | while read -r path; do
        local rel=${path#"$work/tree"/}
        mkdir -p "$root/$(dirname "$rel")"
        cp "$path" "$root/$rel"
    done
    cp "$work"/tree/lib/modules/"$kver"/modules.{builtin,builtin.modinfo,order} \
       "$root/lib/modules/$kver/"
    depmod -b "$root" "$kver"
    init=$root/init
    cat > "$init" <<'INIT'
#!/bin/busybox sh
# The guest's first process: modules, the host's root read-only at /host, the shared build
# tree read-write at its own path, then the job in a chroot, its output and status kept.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc; mount -t sysfs sys /sys; mount -t devtmpfs dev /dev
arg() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" /proc/cmdline; }
JOB=$(arg alsavm.job); SRC=$(arg alsavm.src); SHARE=$(arg alsavm.share)
MODS=$(arg alsavm.mods | tr , ' ')
for m in virtio_pci 9pnet_virtio 9p $MODS; do modprobe "$m" || echo "modprobe $m failed"; done
H=/host
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=512000,cache=loose root $H || poweroff -f
mount -t proc proc $H/proc; mount -t sysfs sys $H/sys; mount -o bind /dev $H/dev
mkdir -p /dev/pts /dev/shm; mount -t devpts devpts $H/dev/pts; mount -t tmpfs tmpfs $H/dev/shm
for d in tmp run; do mount -t tmpfs tmpfs $H/$d; done
mkdir -p $H/run/initrd; mount -o bind / $H/run/initrd
# The source tree and the build tree come as shares of their own, above the tmpfs: a tree
# below /tmp (a fresh clone's) would be hidden by it otherwise.
mkdir -p $H$SRC 2>/dev/null
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=512000,cache=loose src $H$SRC || poweroff -f
mkdir -p $H$SHARE 2>/dev/null
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 share $H$SHARE || poweroff -f
chroot $H /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/tmp \
    TERM=dumb XDG_RUNTIME_DIR=/tmp QT_QPA_PLATFORM=offscreen VM_INITRD=/run/initrd \
    /bin/sh "$JOB/job.sh" > $H$JOB/output 2>&1 < /dev/null
echo $? > $H$JOB/status
sync; umount $H$SHARE; umount $H$SRC; poweroff -f
INIT
    chmod +x "$init"
    (cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) > "$INITRAMFS"
    cp "$work"/tree/boot/vmlinuz-"$kver" "$CACHE/vmlinuz"
    rm -rf "$work"
}

mkdir -p "$CACHE"
(
    flock 9
    [ -f "$CACHE/vmlinuz" ] && [ -f "$INITRAMFS" ] || make_initramfs
) 9>"$CACHE/.lock"

# The job: the guest-side script from this tree, run in the tree, with the build tree's path.
JOB=$(mktemp -d "$BUILD/alsa-vm-job.XXXXXX")
trap 'rm -rf "$JOB"' EXIT
printf 'cd %q && exec /bin/sh tools/alsa-vm-guest.sh %q\n' "$ROOT" "$BUILD" > "$JOB/job.sh"

say "booting the guest ($CPUS CPUs, $MEM MiB)"
start=$SECONDS
set +e
timeout "$TIMEOUT" qemu-system-x86_64 -accel tcg,thread=multi -m "$MEM" -smp "$CPUS" \
    -display none -monitor none -no-reboot -serial "file:$JOB/console" \
    -kernel "$CACHE/vmlinuz" -initrd "$INITRAMFS" \
    -append "console=ttyS0 panic=-1 quiet alsavm.job=$JOB alsavm.src=$ROOT alsavm.share=$BUILD alsavm.mods=${BOOT_MODULES// /,}" \
    -virtfs local,path=/,mount_tag=root,security_model=none,readonly=on,multidevs=remap \
    -virtfs "local,path=$ROOT,mount_tag=src,security_model=none,readonly=on" \
    -virtfs "local,path=$BUILD,mount_tag=share,security_model=none" \
    -device virtio-rng-pci > "$JOB/qemu" 2>&1
qemu_status=$?
set -e
[ "${ALSA_VM_CONSOLE:-0}" = 1 ] && cat "$JOB/console" "$JOB/qemu" >&2
[ -f "$JOB/output" ] && cat "$JOB/output"
say "guest ran $((SECONDS - start)) s"
if [ "$qemu_status" = 124 ]; then
    say "the guest did not finish within ${TIMEOUT} s"; tail -n 20 "$JOB/console" >&2; exit 124
fi
if [ ! -f "$JOB/status" ]; then
    say "the guest never ran its job (qemu: $qemu_status)"; tail -n 30 "$JOB/console" "$JOB/qemu" >&2
    exit 125
fi
exit "$(cat "$JOB/status")"
