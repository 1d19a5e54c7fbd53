#!/usr/bin/env bash
# Installs every Debian package Velmora's build, the app and its tests need.
# Idempotent: apt is only touched when something is missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # Qt 6 and QCoro
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools qt6-svg-dev
  qt6-qpa-plugins libqt6svg6 qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-window
  qml6-module-qtquick-templates qml6-module-qtquick-layouts qml6-module-qtqml-workerscript
  qml6-module-qtquick-shapes qcoro-qt6-dev libgl-dev libvulkan-dev
  # platform libraries
  libpulse-dev libopus-dev libsoxr-dev libsecret-1-dev libx11-dev libxi-dev libxtst-dev libxfixes-dev
  libxkbcommon-dev libsystemd-dev
  # desktop the app runs on and the headless test desktop
  xvfb xauth xdotool x11-xserver-utils x11-utils dbus dbus-x11 gnome-keyring libsecret-tools
  pulseaudio pulseaudio-utils espeak-ng sox opus-tools xclip xdg-utils
  fonts-noto-color-emoji fonts-wqy-microhei fonts-dejavu-core breeze-icon-theme trayer imagemagick
  # a real window manager for the floating-panel tests (focus, stacking, workspaces) and a
  # compositing manager to start and stop beside it
  openbox xcompmgr
  # the desktop's own reader and checker of desktop entries, for the autostart entry
  libglib2.0-bin desktop-file-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is installed"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "install-deps: done"
