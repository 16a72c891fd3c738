#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the test peers need.
# Does nothing when everything is already there, so it is cheap to call first: every name
# below must be a real package (dpkg never reports a virtual one as installed, which would
# send every start to apt-get).
set -euo pipefail

packages=(
    build-essential cmake pkg-config clang-format clang-tidy
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6opengl6-dev
    libicu-dev libpcre2-dev zlib1g-dev libgtest-dev libgmock-dev
    qt6-translations-l10n
    unzip zip 7zip libarchive-tools python3 time
    xvfb xauth imagemagick fonts-noto-cjk
    desktop-file-utils xdg-utils
    openbox xdotool dbus-daemon pcmanfm libfm-modules nemo caja caja-actions
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
