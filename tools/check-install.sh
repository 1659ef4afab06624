#!/usr/bin/env bash
# Installs a built tree into a staging folder and validates its desktop files, then builds the
# Debian package, installs it, starts the installed program and removes the package again.
# Usage: tools/check-install.sh <build folder>
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?build folder}
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
for f in usr/bin/sonvedra usr/share/applications/org.sonvedra.Sonvedra.desktop \
         usr/share/metainfo/org.sonvedra.Sonvedra.metainfo.xml \
         usr/share/icons/hicolor/64x64/apps/org.sonvedra.Sonvedra.png; do
  [ -e "$stage/$f" ] || { echo "install: $f missing"; exit 1; }
done
desktop-file-validate "$stage/usr/share/applications/org.sonvedra.Sonvedra.desktop"
appstreamcli validate --no-net --pedantic "$stage/usr/share/metainfo/org.sonvedra.Sonvedra.metainfo.xml"
echo "install: files in place, desktop entry and AppStream metadata valid"

(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/sonvedra_*.deb | head -n 1)
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$PWD/$deb" >/dev/null
[ -x /usr/bin/sonvedra ] || { echo "deb: /usr/bin/sonvedra missing after install"; exit 1; }

# Started as an unprivileged user, as a desktop would: it must still be running after a few
# seconds (no crash at start-up), then it is stopped.
home=$(mktemp -d)
chmod 777 "$home"
set +e
$SUDO setpriv --reuid=nobody --regid=nogroup --clear-groups \
  env HOME="$home" XDG_CONFIG_HOME="$home/.config" QT_QPA_PLATFORM=offscreen \
  timeout 4 /usr/bin/sonvedra >/dev/null 2>&1
rc=$?
set -e
rm -rf "$home"
if [ $rc -ne 124 ]; then echo "deb: the installed program ended early (exit $rc)"; exit 1; fi

$SUDO env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq sonvedra >/dev/null
left=$(dpkg -L sonvedra 2>/dev/null | grep -E '^/usr/(bin|share)/.+\.' || true)
if [ -e /usr/bin/sonvedra ] || [ -n "$left" ]; then echo "deb: files left after removal"; exit 1; fi
echo "deb: $(basename "$deb") installs, starts and uninstalls cleanly"
