#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# Installing needs root; everything else (building, running the agent) does not.
set -euo pipefail
packages=(
  g++ cmake make ninja-build pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  libicu-dev nlohmann-json3-dev libssl-dev
  libcairo2-dev libpango1.0-dev fonts-dejavu-core fonts-noto-color-emoji
  libsystemd-dev dbus systemd
  libxcb1-dev libxcb-randr0-dev libxcb-xkb-dev libxcb-xtest0-dev libxkbcommon-dev libxkbcommon-x11-dev xkb-data
  xvfb xauth x11-xserver-utils x11-xkb-utils libx11-data openbox
  libglib2.0-dev libglib2.0-bin gsettings-desktop-schemas libpulse-dev pulseaudio pulseaudio-utils
  libical-dev
  libsm-dev libice-dev
  libnova-dev
  xdg-utils jq
  libcmark-gfm-dev libcmark-gfm-extensions-dev libjavascriptcoregtk-4.1-dev libcurl4-openssl-dev libsqlite3-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0
if [[ $(id -u) -ne 0 ]]; then
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them once as root:  sudo bash tools/install-deps.sh" >&2
  exit 1
fi
echo "installing ${#missing[@]} Debian packages (a few minutes on a fresh machine): ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# apt's progress shows (one line a package), so a long install is seen to move.
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
