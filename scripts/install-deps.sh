#!/usr/bin/env bash
# Installs the Debian packages Dravin needs to build, run and test. Idempotent:
# only missing packages are installed, and the package lists are refreshed once.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache git
  # core libraries
  libboost1.81-dev libboost-filesystem1.81-dev nlohmann-json3-dev libre2-dev libicu-dev
  libplist-dev libzip-dev libcurl4-openssl-dev libssl-dev libsodium-dev uuid-dev
  libbrotli-dev libsecret-1-dev
  # desktop
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev libnotify-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  xvfb xauth dbus dbus-x11 gnome-keyring chromium imagemagick
  # device tools driven at run time
  libimobiledevice-utils ideviceinstaller usbmuxd
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -q
  as_root apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The page is built with Node.js and npm; Debian 12's own Node is too old for Vite.
node_major=0
if command -v node >/dev/null 2>&1; then
  node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
fi
if [ "$node_major" -lt 20 ] || ! command -v npm >/dev/null 2>&1; then
  echo "install-deps: Node.js 20 or newer with npm is required to build the page." >&2
  echo "install-deps: install it (for example from your distribution's backports or nodejs.org) and run again." >&2
  exit 1
fi
