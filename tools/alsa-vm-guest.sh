#!/bin/sh
# Inside the guest of tools/run-alsa-vm.sh, in the source tree: the sequencer tests, then the
# program itself on the guest's ports. Prints what each check saw; exits 1 when one failed.
#   tools/alsa-vm-guest.sh BUILD_DIR
BUILD=$1
TOOLS=$(cd "$(dirname "$0")" && pwd)
SONVEDRA=$BUILD/src/sonvedra
THROUGH="Midi Through:Midi Through Port-0"
USB="VM USB MIDI:VM USB MIDI MIDI 1"
failed=0
# What the checks print of an integrity report.
FIGURES='"(messages|lost|count|transportLosses|inputOverflows|seconds|bytesPerSecond|verdictLine)"'
check() { # NAME then the command; its output is kept in $OUT
    name=$1; shift
    if OUT=$("$@" 2>&1); then echo "ok   $name"; else echo "FAIL $name"; failed=1; fi
    printf '%s\n' "$OUT" | sed 's/^/     | /'
}

"$TOOLS/alsa-vm-usb.sh" plug || { echo "FAIL the USB MIDI device did not plug"; exit 1; }

echo "=== sequencer tests"
if SONVEDRA_USB_GADGET="$TOOLS/alsa-vm-usb.sh" "$BUILD/tests/alsa_tests" --gtest_brief=1; then
    echo "ok   alsa_tests"
else
    echo "FAIL alsa_tests"; failed=1
fi

echo "=== the program"
"$SONVEDRA" --list-devices > /tmp/devices.txt 2>&1
check "lists Midi Through and the USB device" sh -c \
    "cat /tmp/devices.txt; grep -qF '$THROUGH' /tmp/devices.txt && grep -qF '$USB' /tmp/devices.txt"

# One client while a run holds its ports open.
"$SONVEDRA" --integrity-test --out "$THROUGH" --in "$THROUGH" --seconds 8 --pace cable \
    > /tmp/held.out 2>&1 &
held=$!
n=0
# aconnect pads port names to 16 characters.
until aconnect -l | grep -q "'MIDI In 1 *'" || [ $n -ge 100 ]; do n=$((n + 1)); sleep 0.1; done
aconnect -l > /tmp/aconnect.txt 2>&1
wait $held
check "aconnect -l during a run: one client Sonvedra, holding MIDI Out 1 and MIDI In 1" sh -c \
    "cat /tmp/aconnect.txt /tmp/held.out
     [ \$(grep -c \"^client [0-9]*: 'Sonvedra'\" /tmp/aconnect.txt) = 1 ] &&
     sed -n \"/^client [0-9]*: 'Sonvedra'/,/^client/p\" /tmp/aconnect.txt > /tmp/ours.txt &&
     grep -q \"'MIDI Out 1 *'\" /tmp/ours.txt && grep -q \"'MIDI In 1 *'\" /tmp/ours.txt"

check "integrity through Midi Through, 20,000 messages at --pace max" sh -c \
    "'$SONVEDRA' --integrity-test --out '$THROUGH' --in '$THROUGH' --count 20000 --pace max \
        --json /tmp/through.json && grep -E '$FIGURES' /tmp/through.json"
check "integrity through the USB loop at --pace cable" sh -c \
    "'$SONVEDRA' --integrity-test --out '$USB' --in '$USB' --count 2000 --pace cable \
        --json /tmp/usb.json && grep -E '$FIGURES' /tmp/usb.json"

# The device pulled in the middle of a run: exit 2 and a French line that names it.
"$SONVEDRA" --integrity-test --out "$USB" --in "$USB" --seconds 60 --pace cable \
    > /tmp/pulled.out 2>&1 &
run=$!
sleep 5
"$TOOLS/alsa-vm-usb.sh" unplug
wait $run
status=$?
check "the USB device pulled mid-run: exit 2 and a line naming it gone" sh -c \
    "cat /tmp/pulled.out; [ $status = 2 ] && grep -F 'VM USB MIDI' /tmp/pulled.out | grep -q disparu"
"$TOOLS/alsa-vm-usb.sh" replug
check "the USB device plugged again is listed" sh -c "'$SONVEDRA' --list-devices | grep -qF '$USB'"

exit $failed
