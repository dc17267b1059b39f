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
  googletest libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev locales
  clang-14 libclang-rt-14-dev
  xvfb xauth dbus dbus-x11 libglib2.0-bin gnome-keyring chromium imagemagick
  webkit2gtk-driver openbox python3 x11-utils util-linux valgrind
  # the Debian package and its test
  dpkg-dev desktop-file-utils lintian
  # device tools driven at run time
  libimobiledevice-utils ideviceinstaller usbmuxd
  # the vendor service's web server, and the certificates its tests make
  nginx openssl
  # the system trust store that the client reads once (its tests trust it plus their own)
  ca-certificates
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
  # nginx is here for the tests, which start their own; the system service that the package
  # starts on port 80 is stopped and kept from starting again.
  if [[ " ${missing[*]} " == *" nginx "* ]]; then
    if [ -d /run/systemd/system ]; then
      as_root systemctl disable --now nginx.service || true
    else
      as_root service nginx stop >/dev/null 2>&1 || true
      as_root update-rc.d nginx disable >/dev/null 2>&1 || true
    fi
  fi
fi

# The number readers are tested under a locale whose decimal separator is a comma.
if ! locale -a 2>/dev/null | grep -qi '^ru_RU\.utf-\?8$'; then
  echo "install-deps: generating the ru_RU.UTF-8 locale"
  as_root sed -i 's/^# *\(ru_RU\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  as_root locale-gen
fi

# The page is built with Node.js 18 or newer and npm. Debian 12's own nodejs (18) and npm will
# do; a newer Node that is already installed (with its npm) is kept.
usable_node() {
  command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || return 1
  local major
  major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null) || return 1
  [ "${major:-0}" -ge 18 ]
}
if ! usable_node; then
  echo "install-deps: installing Debian's nodejs and npm"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -q
  as_root apt-get install -y -q --no-install-recommends nodejs npm
fi
if ! usable_node; then
  echo "install-deps: Node.js 18 or newer with npm is required to build the page." >&2
  echo "install-deps: found $(node --version 2>/dev/null || echo 'no node') and $(npm --version 2>/dev/null || echo 'no npm')." >&2
  exit 1
fi
