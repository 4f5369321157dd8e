#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Idempotent: packages already present are left alone. Extra package names may follow.
set -euo pipefail

packages=(
    g++ cmake make pkg-config
    qtbase5-dev libqt5svg5-dev qt5-image-formats-plugins libqt5charts5-dev qttranslations5-l10n
    libxlsxwriter-dev libminizip-dev
    nlohmann-json3-dev libcurl4-openssl-dev ca-certificates libsqlite3-dev
    qtkeychain-qt5-dev libcpp-httplib-dev libssl-dev zlib1g-dev libbrotli-dev
    gnome-keyring dbus dbus-x11 libsecret-tools
    xvfb xauth imagemagick xdotool jq fonts-noto-color-emoji
    "$@"
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update -q
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi
