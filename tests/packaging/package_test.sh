#!/usr/bin/env bash
# Builds the Debian package from a configured build folder, unpacks it into a scratch root and
# checks what it installs: the control fields and dependencies, every file's path and mode, the
# link that starts the program, the icons' sizes, the licence texts, the changelog, the manual
# page and the .desktop file, and runs lintian and desktop-file-validate on them. Then
# starts the installed executable under Xvfb with fresh HOME and XDG folders; the test probe
# (DRAVIN_TEST_PROBE, see src/main/gui/test_hooks.h) checks the page from inside and closes it.
#   package_test.sh BUILD_DIR [CPACK]
set -uo pipefail
for tool in lintian desktop-file-validate; do
  command -v "$tool" >/dev/null || { echo "FAILED: $tool is missing; scripts/install-deps.sh installs it"; exit 1; }
done
build=$(realpath "$1")
cpack=${2:-cpack}
. "$(dirname "$0")/../gui/desktop_session.sh"

if ! "$cpack" --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAILED: cpack could not build the package"
  exit 1
fi
deb=$(ls "$work"/package/dravin_*.deb 2>/dev/null | head -n 1)
if [ -z "$deb" ]; then
  echo "FAILED: no dravin_*.deb was written"; cat "$work/cpack.log"; exit 1
fi
root="$work/root"
dpkg-deb -x "$deb" "$root"
dpkg-deb --contents "$deb" >"$work/contents"

field() { dpkg-deb --field "$deb" "$1"; }
depends_on() { field Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qx -- "$1"; }
# mode_of PATH: the mode and owner of ./PATH in the package, as `dpkg-deb --contents` prints them.
mode_of() { awk -v path="./$1" '$6 == path { print $1, $2 }' "$work/contents"; }
has_mode() { [ "$(mode_of "$1")" = "$2" ]; }
png_size() {  # the width and height from a PNG's header
  od -An -tu1 -j16 -N8 "$1" | awk '{ print $3 * 256 + $4 "x" $7 * 256 + $8 }'
}

# The maintainer is a build setting; the package and its changelog carry the configured one.
maintainer=$(sed -n 's/^DRAVIN_PACKAGE_MAINTAINER:STRING=//p' "$build/CMakeCache.txt")

check "package name is dravin" test "$(field Package)" = dravin
check "version is 1.0.1" test "$(field Version)" = 1.0.1
check "architecture is the build machine's" test "$(field Architecture)" = "$(dpkg --print-architecture)"
check "the maintainer is the build setting's ($maintainer)" test -n "$maintainer" -a "$(field Maintainer)" = "$maintainer"
for package in libimobiledevice-utils ideviceinstaller usbmuxd libgtk-3-0 libwebkit2gtk-4.1-0 libc6; do
  check "depends on $package" depends_on "$package"
done

app=usr/lib/dravin
check "the executable is installed with mode 0755, owned by root" has_mode "$app/dravin" "-rwxr-xr-x root/root"
check "the executable is stripped" bash -c "! readelf -S '$root/$app/dravin' | grep -q '\.debug_info'"
check "the tools folder sits next to the executable" has_mode "$app/resources/lib/" "drwxr-xr-x root/root"
check "usr/bin/dravin links to the executable" test "$(readlink "$root/usr/bin/dravin")" = ../lib/dravin/dravin
check "the link resolves" test "$(realpath "$root/usr/bin/dravin")" = "$(realpath "$root/$app/dravin")"
desktop=usr/share/applications/app.brevano.dravin.desktop
check "the .desktop file is installed with mode 0644" has_mode "$desktop" "-rw-r--r-- root/root"
for size in 16 24 32 48 64 128 256; do
  icon=usr/share/icons/hicolor/${size}x${size}/apps/app.brevano.dravin.png
  check "the ${size}px icon is installed with mode 0644" has_mode "$icon" "-rw-r--r-- root/root"
  check "the ${size}px icon is ${size}x${size}" test "$(png_size "$root/$icon")" = "${size}x${size}"
done
check "the .desktop file names the installed icon" grep -qx "Icon=app.brevano.dravin" "$root/$desktop"
check "the .desktop file starts the installed link" grep -qx "Exec=dravin" "$root/$desktop"
# Errors and warnings fail; hints are only suggestions.
desktop_file_clean() {
  local said
  said=$(desktop-file-validate --no-hints "$1" 2>&1) && [ -z "$said" ] || { echo "$said"; return 1; }
}
check "desktop-file-validate finds no error or warning in the .desktop file" desktop_file_clean "$root/$desktop"
# The program speaks Russian, so its menu entry does too.
for key in 'Name[ru]' 'Comment[ru]' Keywords 'Keywords[ru]'; do
  check "the .desktop file has $key" grep -q "^${key/\[/\\[}=." "$root/$desktop"
done
copyright=usr/share/doc/dravin/copyright
check "the licence texts are installed with mode 0644" has_mode "$copyright" "-rw-r--r-- root/root"
for package in preact lucide-preact tailwindcss; do
  check "the licence of $package is included" grep -q "^Package: $package " "$root/$copyright"
done
check "preact's licence text is there in full" grep -qF "$(sed -n 3p "$(dirname "$0")/../../frontend/node_modules/preact/LICENSE")" "$root/$copyright"
changelog=usr/share/doc/dravin/changelog.gz
manual=usr/share/man/man1/dravin.1.gz
for file in "$changelog" "$manual"; do
  check "$file is installed with mode 0644" has_mode "$file" "-rw-r--r-- root/root"
done
check "the changelog's newest entry is this version" test "$(zcat "$root/$changelog" | head -n 1)" = "dravin (1.0.1) unstable; urgency=medium"
check "the changelog's newest entry is signed by the maintainer" \
  bash -c 'zcat "$1" | grep -m 1 "^ -- " | grep -qF " -- $2  "' _ "$root/$changelog" "$maintainer"
check "no directory is writable by others" test -z "$(awk '$1 ~ /^d/ && substr($1, 9, 1) == "w"' "$work/contents")"
check "nothing else is installed" test -z "$(awk '{ print $6 }' "$work/contents" | grep -vE \
  '^\./(usr/|usr/bin/(dravin)?|usr/lib/|usr/lib/dravin/(dravin|resources/|resources/lib/)?|usr/share/|usr/share/applications/(app\.brevano\.dravin\.desktop)?|usr/share/icons/(hicolor/([0-9]+x[0-9]+/(apps/(app\.brevano\.dravin\.png)?)?)?)?|usr/share/doc/(dravin/(copyright|changelog\.gz)?)?|usr/share/man/(man1/(dravin\.1\.gz)?)?)$')"

# Debian's own checks of the package: any error or warning fails (informational tags do not).
lintian --no-cfg --fail-on error,warning "$deb" >"$work/lintian" 2>&1
lintian_status=$?
check "lintian reports no error or warning (exit code $lintian_status)" test "$lintian_status" -eq 0

# The installed program, started as the .desktop file starts it, with nothing of the build around.
fresh_desktop_home
trace="$work/trace"
(cd "$HOME" && PATH="$root/usr/bin:/usr/bin:/bin" NO_AT_BRIDGE=1 DRAVIN_TEST_TRACE="$trace" DRAVIN_TEST_PROBE=1 DRAVIN_TEST_SERVICE_URL=https://127.0.0.1:1/dravin \
  timeout 90 xvfb-run -a -s "-screen 0 1600x1000x24" "${session[@]}" dravin >"$work/output" 2>&1)
status=$?
has() { grep -qF -- "$1" "$trace" 2>/dev/null; }
check "the installed program ended with exit code 0 (was $status)" test "$status" -eq 0
check "the installed program served its page" has "serve /index.html"
check "the page's bundle ran" has "call 0 probe:bundle-ran"
check "the page got the version from the backend" has "call 0 probe:version:1.0.1"
check "the close went through the bridge" has 'reply 0 {"ok":true,"value":null}'

if [ "$failures" -gt 0 ]; then
  echo "--- package contents"; cat "$work/contents"
  echo "--- control"; dpkg-deb --info "$deb"
  echo "--- lintian"; cat "$work/lintian"
  echo "--- trace"; cat "$trace" 2>/dev/null
  echo "--- output"; tail -n 40 "$work/output"
  exit 1
fi
