#!/usr/bin/env bash
# Installs the Debian packages the Windows cross build, its packaging and its Wine tests need,
# and a deb-src list of our own (never the machine's own sources) so that the Windows
# libraries can be built from the same release's source packages.
set -euo pipefail

packages=(
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
    nsis wine wine64 tcl cmake make pkg-config dpkg-dev quilt patch xz-utils unzip zip
    python3 perl qttranslations5-l10n ccache
    xvfb xauth imagemagick xdotool jq fonts-symbola
)

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

srclist=/etc/apt/sources.list.d/movra-deb-src.sources
need_update=""
machine=/etc/apt/sources.list.d/debian.sources
if [ ! -f "$srclist" ] && [ -f "$machine" ] && grep -q '^Types:' "$machine" \
        && ! grep '^Types:' "$machine" | grep -qv '^Types: deb$'; then
    # The archives (and mirror) the machine already takes its packages from, as sources.
    sed 's/^Types: deb$/Types: deb-src/' "$machine" | $SUDO tee "$srclist" >/dev/null
    need_update=1
elif [ ! -f "$srclist" ]; then
    $SUDO tee "$srclist" >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    need_update=1
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ -n "$need_update" ] || [ ${#missing[@]} -gt 0 ]; then
    $SUDO apt-get update -q
fi
if [ ${#missing[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
