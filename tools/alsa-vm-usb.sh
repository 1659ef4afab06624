#!/bin/sh
# Inside the guest of tools/run-alsa-vm.sh: a USB MIDI device on the kernel's virtual USB bus
# (dummy_hcd, and a configfs gadget with the MIDI function), which the guest's snd-usb-audio
# drives as it drives a real interface. Its sequencer port is "VM USB MIDI:VM USB MIDI MIDI 1",
# typed HARDWARE; the gadget's own side is the client "f_midi".
#   plug     makes the device and plugs it in, its two sides looped (what is sent to it comes
#            back from it, over USB both ways)
#   unplug   takes it off the bus, even while a program has it open
#   replug   plugs it in again, looped
set -eu
GADGET=/sys/kernel/config/usb_gadget/sonvedra-test
load() { chroot "${VM_INITRD:-/run/initrd}" modprobe "$1"; }

# Up to 10 s for the device's port, then the loop through the gadget's side.
attach() {
    basename "$(ls -d /sys/class/udc/* | head -n 1)" > "$GADGET/UDC"
    n=0
    until grep -q 'VM USB MIDI' /proc/asound/seq/clients 2>/dev/null &&
          aconnect f_midi:0 f_midi:0 2>/dev/null; do
        n=$((n + 1))
        [ "$n" -le 100 ] || { echo "alsa-vm-usb: the USB MIDI port did not come" >&2; exit 1; }
        sleep 0.1
    done
}

case "${1:-}" in
plug)
    for m in dummy_hcd libcomposite usb_f_midi snd-usb-audio snd-seq-midi; do load "$m"; done
    mountpoint -q /sys/kernel/config || mount -t configfs configfs /sys/kernel/config
    mkdir -p "$GADGET/strings/0x409" "$GADGET/configs/c.1" "$GADGET/functions/midi.usb0"
    echo 0x1d6b > "$GADGET/idVendor"
    echo 0x0104 > "$GADGET/idProduct"
    echo Sonvedra > "$GADGET/strings/0x409/manufacturer"
    echo "VM USB MIDI" > "$GADGET/strings/0x409/product"
    echo 0001 > "$GADGET/strings/0x409/serialnumber"
    [ -e "$GADGET/configs/c.1/midi.usb0" ] || ln -s "$GADGET/functions/midi.usb0" "$GADGET/configs/c.1/"
    attach ;;
unplug)
    echo "" > "$GADGET/UDC"
    n=0
    while grep -q 'VM USB MIDI' /proc/asound/seq/clients 2>/dev/null; do
        n=$((n + 1)); [ "$n" -le 100 ] || exit 1; sleep 0.1
    done ;;
replug) attach ;;
*) echo "usage: $0 plug|unplug|replug" >&2; exit 2 ;;
esac
