#!/usr/bin/env bash
# Cross-builds the Windows (x86-64) program, its tests, the simulators and the benchmarks on
# Debian, and packages the program into dist/ as a zip and an NSIS installer.
#
# The Windows libraries (Qt, curl, SQLite, libwebp, header-only libraries) are built once from
# Debian source packages into a cache and reused by later runs. Qt's host tools record absolute
# paths, so a cache is bound to the folder it was built in.
#
#   MOVRA_WIN_CACHE  cache folder (default /opt/movra-win)
#   MOVRA_WIN_BUILD  project build folder (default build-win)
#   MOVRA_WIN_JOBS   parallel jobs (default: number of cores)
#   MOVRA_DEFAULT_SERVER_URL  the organisation's cloud service (scheme and host) built into the
#                    program. Without it the program keeps the placeholder
#                    https://cloud.example.com, and a package is written only with --test-build
#                    (named ...-test-..., never to be handed out).
#
#   scripts/build-windows.sh [--deps-only] [--no-package] [--test-build]
#   scripts/build-windows.sh --demo-cloud-url http://127.0.0.1:PORT
#       only the demo program (into $MOVRA_WIN_BUILD-demo) with its cloud at that loopback URL:
#       test-windows.sh builds it once its cloud simulator has been given a port by the system
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
CACHE="${MOVRA_WIN_CACHE:-/opt/movra-win}"
BUILD="${MOVRA_WIN_BUILD:-$ROOT/build-win}"
JOBS="${MOVRA_WIN_JOBS:-$(nproc)}"
DEPS_ONLY=""
PACKAGE=1
TEST_BUILD=""
DEMO_URL=""
while [ $# -gt 0 ]; do
    case "$1" in
        --deps-only) DEPS_ONLY=1 ;;
        --no-package) PACKAGE="" ;;
        --test-build) TEST_BUILD=1 ;;
        --demo-cloud-url) DEMO_URL="${2:-}"; PACKAGE=""; shift ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
    shift
done
if [ -n "$DEMO_URL" ]; then
    [[ "$DEMO_URL" =~ ^http://127\.[0-9]+\.[0-9]+\.[0-9]+:[0-9]+$ ]] \
        || { echo "the demo cloud must be a loopback http://127.x.y.z:port URL: $DEMO_URL" >&2; exit 2; }
fi

PLACEHOLDER_URL=https://cloud.example.com
SERVER_URL="${MOVRA_DEFAULT_SERVER_URL:-$PLACEHOLDER_URL}"
SERVER_URL="${SERVER_URL%/}"
if [ -z "$DEPS_ONLY" ]; then
    [[ "$SERVER_URL" =~ ^https?://[A-Za-z0-9.-]+(:[0-9]+)?$ ]] || {
        echo "MOVRA_DEFAULT_SERVER_URL must be a scheme and host, such as https://attendance.example.org: $SERVER_URL" >&2
        exit 2; }
    if [ -n "$PACKAGE" ] && [ -z "$TEST_BUILD" ] && [ "$SERVER_URL" = "$PLACEHOLDER_URL" ]; then
        echo "refusing to write a release package for the placeholder $PLACEHOLDER_URL:" >&2
        echo "  set MOVRA_DEFAULT_SERVER_URL to the organisation's cloud service, or pass --test-build" >&2
        exit 2
    fi
fi

"$ROOT/scripts/install-windows-deps.sh"

HOST=x86_64-w64-mingw32
SRC="$CACHE/src"        # downloaded source archives
WORK="$CACHE/work"      # unpacked and patched trees, build trees
QT="$CACHE/qt5"         # Qt for Windows with Linux host tools
PREFIX="$CACHE/prefix"  # the other Windows libraries and headers
STAMPS="$CACHE/stamps"
TOOLBIN="$CACHE/toolbin"
mkdir -p "$SRC" "$WORK" "$PREFIX" "$STAMPS" "$TOOLBIN"

# Qt's mkspec names the compilers by prefix only; make that prefix mean the posix thread model.
for t in gcc g++; do ln -sfn "/usr/bin/$HOST-$t-posix" "$TOOLBIN/$HOST-$t"; done
export PATH="$TOOLBIN:$PATH"

log() { printf '== %s\n' "$*" >&2; }

# Source packages of the release, each archive pinned by its SHA-256.
declare -A PKG_VERSION=(
    [qtbase-opensource-src]=5.15.8+dfsg-11+deb12u3
    [qtsvg-opensource-src]=5.15.8-3
    [curl]=7.88.1-10+deb12u15
    [sqlite3]=3.40.1-2+deb12u2
    [libwebp]=1.2.4-0.2+deb12u1
    [cpp-httplib]=0.11.4+ds-1+deb12u1
    [zlib]=1:1.2.13.dfsg-1
    [libxlsxwriter]=1.1.4-2
    [qtcharts-opensource-src]=5.15.8-2
)
declare -A SHA256=(
    [qtbase-opensource-src_5.15.8+dfsg.orig.tar.xz]=d1c61b777850c2953862a8d52c7afb56350a99b23af763beb44c51c6fe8c0e38
    [qtbase-opensource-src_5.15.8+dfsg-11+deb12u3.debian.tar.xz]=07c7f0f7df5336ebbf3a7121dcd30c9b83112af6c76454c78b5ef3f02c7067d0
    [qtsvg-opensource-src_5.15.8.orig.tar.xz]=9c2fba3e7fd06ee629b159804703466469679e3153f5c313c6e42a59ee66d562
    [qtsvg-opensource-src_5.15.8-3.debian.tar.xz]=00836828c5e8fa5cfb943f95b8a7361d2989683d110816b7453921c9d2ca7694
    [curl_7.88.1.orig.tar.gz]=cdb38b72e36bc5d33d5b8810f8018ece1baa29a8f215b4495e495ded82bbf3c7
    [curl_7.88.1-10+deb12u15.debian.tar.xz]=961b78bc48492c5693e4decb352ddd176f343260a8956f48b2887874048ef23b
    [sqlite3_3.40.1.orig.tar.xz]=aaa776260ab4dc976db34aa7891819484c8676b5b2783123ebc6301e2ca5d655
    [sqlite3_3.40.1.orig-www.tar.xz]=a5e95a18d1b59729278860559ded78751b9163ffb5bb906c5cd24c015f71d5fd
    [sqlite3_3.40.1-2+deb12u2.debian.tar.xz]=0843bc12e4364076477935ce313a6d0796fd899a989ff18ebb6545540e10e4ca
    [libwebp_1.2.4.orig.tar.gz]=7bf5a8a28cc69bcfa8cb214f2c3095703c6b73ac5fba4d5480c205331d9494df
    [libwebp_1.2.4-0.2+deb12u1.debian.tar.xz]=69cdba4dfe2e1b34d55fa80c1b29c31cacd40dd183812d6bcca7e508a2f7afcd
    [cpp-httplib_0.11.4+ds.orig.tar.xz]=8b1a5df569003b6a4f24c68489bbda5c64aec94697bdc9ebba5d79408b2ae7eb
    [cpp-httplib_0.11.4+ds-1+deb12u1.debian.tar.xz]=a0adf8a38610806f6d94ba69839438635e5e6580775e28ff31d6a081e34f1484
    [zlib_1.2.13.dfsg.orig.tar.bz2]=71feb7947e3c00ef125f83b79a4e529bde31171e5babe48b391f06758d1ab0a1
    [zlib_1.2.13.dfsg-1.debian.tar.xz]=f66cf3d4f2d7defcd4d1fd1fb0a11ee39f1e01b42ec7d059c9dc5c1695133c44
    [libxlsxwriter_1.1.4.orig.tar.gz]=b379eb35fdd9c653ebe72485b9c992f612c7ea66f732784457997d6e782f619b
    [libxlsxwriter_1.1.4-2.debian.tar.xz]=62db4901bf6049e2e33ef708d2d51b36cfb82e2bc10ed5f82be0cf9fe596e98b
    [qtcharts-opensource-src_5.15.8.orig.tar.xz]=9456ed8943286959f56d075db4d3b3ff9a271ec85b0b3de3e038d164a65521e0
    [qtcharts-opensource-src_5.15.8-2.debian.tar.xz]=ae2cda595e5240a8900ab2ee58d027cab6fd8cf604ad6c5ca492b3f9e3bdeb44
)

verify() {  # verify FILE: the archive matches its pinned hash
    local f="$1" want="${SHA256[$1]:-}"
    [ -n "$want" ] || { echo "no pinned SHA-256 for $f" >&2; exit 1; }
    [ -f "$SRC/$f" ] || return 1
    echo "$want  $SRC/$f" | sha256sum -c --quiet - >/dev/null 2>&1
}

# fetch PACKAGE ORIG... DEBIAN: downloads the source package unless every pinned archive is
# already there, then checks every archive against its hash.
fetch() {
    local pkg="$1"; shift
    local ok=1 f
    for f in "$@"; do verify "$f" || ok=""; done
    if [ -z "$ok" ]; then
        log "fetching $pkg ${PKG_VERSION[$pkg]}"
        (cd "$SRC" && apt-get source --download-only -q "$pkg=${PKG_VERSION[$pkg]}" >/dev/null)
    fi
    for f in "$@"; do
        verify "$f" || { echo "SHA-256 mismatch or missing archive: $SRC/$f" >&2; exit 1; }
    done
}

# unpack DIR ORIG DEBIAN: a fresh tree with Debian's patch series applied.
unpack() {
    local dir="$1" orig="$2" deb="$3"
    rm -rf "$dir"; mkdir -p "$dir"
    tar -xf "$SRC/$orig" -C "$dir" --strip-components=1
    tar -xf "$SRC/$deb" -C "$dir"
    if [ -f "$dir/debian/patches/series" ]; then
        (cd "$dir" && QUILT_PATCHES=debian/patches quilt push -a -q >/dev/null)
    fi
}

done_stamp() { [ -f "$STAMPS/$1" ]; }
mark() { touch "$STAMPS/$1"; }

# Configures, builds and installs a CMake project unpacked in $WORK/NAME into the prefix, then
# removes its trees: cmake_library NAME [cmake options...]
cmake_library() {
    local name=$1
    shift
    cmake -S "$WORK/$name" -B "$WORK/$name-build" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
        -DMOVRA_WIN_CACHE="$CACHE" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" \
        -DBUILD_SHARED_LIBS=OFF "$@" >"$WORK/$name-configure.log" 2>&1 \
        || { tail -40 "$WORK/$name-configure.log" >&2; exit 1; }
    cmake --build "$WORK/$name-build" -j"$JOBS" >"$WORK/$name-make.log" 2>&1 \
        || { tail -40 "$WORK/$name-make.log" >&2; exit 1; }
    cmake --install "$WORK/$name-build" >/dev/null
    rm -rf "$WORK/$name" "$WORK/$name-build"
}

# Only what the program, its tests and Qt Charts and Svg use: SQL, XML, Concurrent, printing,
# bearer management, Direct2D and TUIO are left out, which takes about a fifth off the
# longest step of an empty cache.
QTBASE_OPTIONS=(
    -xplatform win32-g++ -device-option CROSS_COMPILE=$HOST-
    -release -opensource -confirm-license -nomake examples -nomake tests
    -qt-zlib -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz -qt-pcre
    -no-opengl -no-dbus -no-icu -no-openssl -schannel -strip
    -no-sql-sqlite -no-sql-odbc -no-sql-psql -no-sql-mysql -no-sql-db2 -no-sql-ibase
    -no-sql-oci -no-sql-sqlite2 -no-sql-tds
    -no-feature-sql -no-feature-xml -no-feature-concurrent -no-feature-printer
    -no-feature-bearermanagement -no-feature-direct2d -no-feature-tuiotouch
    -no-feature-tabletevent
)
# Our own patches on top of Debian's series (win/patches/qtbase-*.patch).
QTBASE_PATCHES=("$ROOT"/win/patches/qtbase-*.patch)
# The stamp names the options and the patches, so a cache built with others is rebuilt, and
# the Qt modules installed into the same prefix with it.
QTBASE_STAMP="qtbase-5.15.8-$({ printf '%s\n' "${QTBASE_OPTIONS[@]}"; cat "${QTBASE_PATCHES[@]}"; } \
    | sha256sum | cut -c1-12)"

build_qtbase() {
    local stamp=$QTBASE_STAMP
    done_stamp $stamp && return
    fetch qtbase-opensource-src qtbase-opensource-src_5.15.8+dfsg.orig.tar.xz \
        qtbase-opensource-src_5.15.8+dfsg-11+deb12u3.debian.tar.xz
    log "building qtbase"
    unpack "$WORK/qtbase" qtbase-opensource-src_5.15.8+dfsg.orig.tar.xz \
        qtbase-opensource-src_5.15.8+dfsg-11+deb12u3.debian.tar.xz
    # MinGW's import libraries are lower case; Linux file names are case-sensitive.
    sed -i 's/"-lSecur32" "-lCrypt32"/"-lsecur32" "-lcrypt32"/' "$WORK/qtbase/src/network/ssl/ssl.pri"
    local p
    for p in "${QTBASE_PATCHES[@]}"; do
        patch -d "$WORK/qtbase" -p1 -s --no-backup-if-mismatch <"$p" || { echo "patch failed: $p" >&2; exit 1; }
    done
    rm -rf "$WORK/qtbase-build" "$QT" "$STAMPS"/qtbase-* "$STAMPS"/qtsvg-* "$STAMPS"/qtcharts-*
    mkdir -p "$WORK/qtbase-build"
    # MAKEFLAGS: configure builds qmake itself with make, one job unless told otherwise.
    (cd "$WORK/qtbase-build" && MAKEFLAGS="-j$JOBS" "$WORK/qtbase/configure" -prefix "$QT" \
        "${QTBASE_OPTIONS[@]}" >"$WORK/qtbase-configure.log" 2>&1) \
        || { tail -40 "$WORK/qtbase-configure.log" >&2; exit 1; }
    make -C "$WORK/qtbase-build" -j"$JOBS" >"$WORK/qtbase-make.log" 2>&1 \
        || { tail -40 "$WORK/qtbase-make.log" >&2; exit 1; }
    make -C "$WORK/qtbase-build" install >/dev/null
    rm -rf "$WORK/qtbase" "$WORK/qtbase-build"
    mark $stamp
}

build_qtsvg() {
    local stamp=qtsvg-5.15.8-r1
    done_stamp $stamp && return
    fetch qtsvg-opensource-src qtsvg-opensource-src_5.15.8.orig.tar.xz qtsvg-opensource-src_5.15.8-3.debian.tar.xz
    log "building qtsvg"
    unpack "$WORK/qtsvg" qtsvg-opensource-src_5.15.8.orig.tar.xz qtsvg-opensource-src_5.15.8-3.debian.tar.xz
    (cd "$WORK/qtsvg" && "$QT/bin/qmake" >/dev/null && make -j"$JOBS" >"$WORK/qtsvg-make.log" 2>&1 \
        && make install >/dev/null) || { tail -40 "$WORK/qtsvg-make.log" >&2; exit 1; }
    rm -rf "$WORK/qtsvg"
    mark $stamp
}

build_curl() {
    local stamp=curl-7.88.1-r2
    done_stamp $stamp && return
    fetch curl curl_7.88.1.orig.tar.gz curl_7.88.1-10+deb12u15.debian.tar.xz
    log "building curl"
    unpack "$WORK/curl" curl_7.88.1.orig.tar.gz curl_7.88.1-10+deb12u15.debian.tar.xz
    cmake_library curl -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
        -DCURL_USE_SCHANNEL=ON -DCURL_WINDOWS_SSPI=ON -DCURL_USE_OPENSSL=OFF -DCURL_DISABLE_LDAP=ON \
        -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_ZLIB=ON -DZLIB_INCLUDE_DIR="$PREFIX/include" \
        -DZLIB_LIBRARY="$PREFIX/lib/libz.a" -DCURL_BROTLI=OFF \
        -DCURL_ZSTD=OFF -DENABLE_UNIX_SOCKETS=OFF -DHTTP_ONLY=ON
    mark $stamp
}

build_sqlite() {
    local stamp=sqlite-3.40.1-r1
    done_stamp $stamp && return
    fetch sqlite3 sqlite3_3.40.1.orig.tar.xz sqlite3_3.40.1.orig-www.tar.xz sqlite3_3.40.1-2+deb12u2.debian.tar.xz
    log "building sqlite"
    unpack "$WORK/sqlite" sqlite3_3.40.1.orig.tar.xz sqlite3_3.40.1-2+deb12u2.debian.tar.xz
    # The amalgamation is generated on the build machine (needs tclsh), then cross-compiled.
    (cd "$WORK/sqlite" && ./configure --disable-tcl >/dev/null && make sqlite3.c >"$WORK/sqlite-make.log" 2>&1) \
        || { tail -40 "$WORK/sqlite-make.log" >&2; exit 1; }
    mkdir -p "$PREFIX/include" "$PREFIX/lib/pkgconfig"
    $HOST-gcc -O2 -c "$WORK/sqlite/sqlite3.c" -o "$WORK/sqlite/sqlite3.o" \
        -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS5 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_DQS=0
    x86_64-w64-mingw32-ar rcs "$PREFIX/lib/libsqlite3.a" "$WORK/sqlite/sqlite3.o"
    cp "$WORK/sqlite/sqlite3.h" "$WORK/sqlite/sqlite3ext.h" "$PREFIX/include/"
    cat >"$PREFIX/lib/pkgconfig/sqlite3.pc" <<EOF
prefix=$PREFIX
Name: SQLite
Description: SQL database engine
Version: 3.40.1
Libs: -L\${prefix}/lib -lsqlite3
Cflags: -I\${prefix}/include
EOF
    rm -rf "$WORK/sqlite"
    mark $stamp
}

build_webp() {
    local stamp=libwebp-1.2.4-r1
    done_stamp $stamp && return
    fetch libwebp libwebp_1.2.4.orig.tar.gz libwebp_1.2.4-0.2+deb12u1.debian.tar.xz
    log "building libwebp"
    unpack "$WORK/webp" libwebp_1.2.4.orig.tar.gz libwebp_1.2.4-0.2+deb12u1.debian.tar.xz
    cmake_library webp -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF \
        -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF \
        -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF -DWEBP_BUILD_LIBWEBPMUX=OFF
    mark $stamp
}

build_zlib() {  # zlib and its contrib minizip, static, with pkg-config files
    local stamp=zlib-1.2.13-r1
    done_stamp $stamp && return
    fetch zlib zlib_1.2.13.dfsg.orig.tar.bz2 zlib_1.2.13.dfsg-1.debian.tar.xz
    log "building zlib and minizip"
    unpack "$WORK/zlib" zlib_1.2.13.dfsg.orig.tar.bz2 zlib_1.2.13.dfsg-1.debian.tar.xz
    local z="$WORK/zlib" o="$WORK/zlib-obj" f
    rm -rf "$o"; mkdir -p "$o/mz" "$PREFIX/include/minizip" "$PREFIX/lib/pkgconfig"
    for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees uncompr zutil; do
        $HOST-gcc -O2 -c "$z/$f.c" -o "$o/$f.o"
    done
    $HOST-ar rcs "$PREFIX/lib/libz.a" "$o"/*.o
    cp "$z/zlib.h" "$z/zconf.h" "$PREFIX/include/"
    for f in ioapi unzip zip; do
        $HOST-gcc -O2 -I"$z" -c "$z/contrib/minizip/$f.c" -o "$o/mz/$f.o"
    done
    $HOST-ar rcs "$PREFIX/lib/libminizip.a" "$o"/mz/*.o
    cp "$z"/contrib/minizip/{ioapi,unzip,zip,crypt}.h "$PREFIX/include/minizip/"
    cat >"$PREFIX/lib/pkgconfig/zlib.pc" <<EOF
prefix=$PREFIX
Name: zlib
Description: zlib compression library
Version: 1.2.13
Libs: -L\${prefix}/lib -lz
Cflags: -I\${prefix}/include
EOF
    cat >"$PREFIX/lib/pkgconfig/minizip.pc" <<EOF
prefix=$PREFIX
Name: minizip
Description: zip and unzip on zlib
Version: 1.2.13
Requires: zlib
Libs: -L\${prefix}/lib -lminizip
Cflags: -I\${prefix}/include/minizip
EOF
    rm -rf "$z" "$o"
    mark $stamp
}

build_xlsxwriter() {
    local stamp=libxlsxwriter-1.1.4-r1
    done_stamp $stamp && return
    fetch libxlsxwriter libxlsxwriter_1.1.4.orig.tar.gz libxlsxwriter_1.1.4-2.debian.tar.xz
    log "building libxlsxwriter"
    unpack "$WORK/xlsxwriter" libxlsxwriter_1.1.4.orig.tar.gz libxlsxwriter_1.1.4-2.debian.tar.xz
    cmake_library xlsxwriter -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DUSE_SYSTEM_MINIZIP=OFF \
        -DZLIB_ROOT="$PREFIX" -DZLIB_INCLUDE_DIR="$PREFIX/include" -DZLIB_LIBRARY="$PREFIX/lib/libz.a"
    mkdir -p "$PREFIX/lib/pkgconfig"
    cat >"$PREFIX/lib/pkgconfig/xlsxwriter.pc" <<EOF
prefix=$PREFIX
Name: libxlsxwriter
Description: A C library for creating Excel XLSX files
Version: 1.1.4
Libs: -L\${prefix}/lib -lxlsxwriter -lz
Cflags: -I\${prefix}/include
EOF
    mark $stamp
}

build_qtcharts() {
    local stamp=qtcharts-5.15.8-r1
    done_stamp $stamp && return
    fetch qtcharts-opensource-src qtcharts-opensource-src_5.15.8.orig.tar.xz qtcharts-opensource-src_5.15.8-2.debian.tar.xz
    log "building qtcharts"
    unpack "$WORK/qtcharts" qtcharts-opensource-src_5.15.8.orig.tar.xz qtcharts-opensource-src_5.15.8-2.debian.tar.xz
    (cd "$WORK/qtcharts" && "$QT/bin/qmake" -- >/dev/null && make -j"$JOBS" >"$WORK/qtcharts-make.log" 2>&1 \
        && make install >/dev/null) || { tail -40 "$WORK/qtcharts-make.log" >&2; exit 1; }
    rm -rf "$WORK/qtcharts"
    mark $stamp
}

install_headers() {
    local stamp=headers-r1
    done_stamp $stamp && return
    fetch cpp-httplib cpp-httplib_0.11.4+ds.orig.tar.xz cpp-httplib_0.11.4+ds-1+deb12u1.debian.tar.xz
    log "installing header-only libraries"
    unpack "$WORK/httplib" cpp-httplib_0.11.4+ds.orig.tar.xz cpp-httplib_0.11.4+ds-1+deb12u1.debian.tar.xz
    mkdir -p "$PREFIX/include" "$PREFIX/lib/pkgconfig" "$PREFIX/share/cmake"
    cp "$WORK/httplib/httplib.h" "$PREFIX/include/"
    # Header-only, without OpenSSL: the Windows side has no OpenSSL.
    cat >"$PREFIX/lib/pkgconfig/cpp-httplib.pc" <<EOF
prefix=$PREFIX
Name: cpp-httplib
Description: A C++ HTTP server and client library (header-only)
Version: 0.11.4
Libs: -lws2_32 -lcrypt32
Cflags: -I\${prefix}/include
EOF
    rm -rf "$WORK/httplib"
    # nlohmann-json: the architecture-independent headers and CMake files of Debian's package.
    rm -rf "$PREFIX/include/nlohmann" "$PREFIX/share/cmake/nlohmann_json"
    cp -r /usr/include/nlohmann "$PREFIX/include/"
    cp -r /usr/share/cmake/nlohmann_json "$PREFIX/share/cmake/"
    mark $stamp
}

build_deps() {
    local t0=$SECONDS
    build_qtbase
    build_qtsvg
    build_zlib   # before curl: answers may come compressed
    build_curl
    build_sqlite
    build_webp
    build_xlsxwriter
    build_qtcharts
    install_headers
    log "Windows libraries ready in $CACHE ($((SECONDS - t0)) s)"
}

build_deps
[ -n "$DEPS_ONLY" ] && exit 0

# ---- the project ----------------------------------------------------------------------------
VERSION="$(sed -n 's/^project(movra VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")"
# The compiler cache lives with the libraries, so a later build (another clone too) reuses it.
# Precompiled headers are cached only where ccache may ignore the macros and times they hold.
export CCACHE_DIR="$CACHE/ccache" CCACHE_BASEDIR="$ROOT" CCACHE_MAXSIZE=2G CCACHE_NOHASHDIR=1 \
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
configure_project() {  # configure_project BUILD_DIR [cmake arguments]
    local dir="$1"; shift
    # shellcheck disable=SC2086
    cmake -S "$ROOT" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" -DMOVRA_WIN_CACHE="$CACHE" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@" ${MOVRA_WIN_CMAKE_ARGS:-} >/dev/null
}
t0=$SECONDS
if [ -n "$DEMO_URL" ]; then
    # The same program built for the cloud simulator on loopback, for the checks under Wine: the
    # shipped one talks to the built-in cloud service only.
    configure_project "$BUILD-demo" -DMOVRA_DEFAULT_SERVER_URL="$DEMO_URL"
    cmake --build "$BUILD-demo" -j"$JOBS" --target movra
    log "demo program for $DEMO_URL built ($((SECONDS - t0)) s)"
    exit 0
fi
log "cross-building Movra Manager $VERSION into $BUILD"
configure_project "$BUILD" -DMOVRA_DEFAULT_SERVER_URL="$SERVER_URL"
cmake --build "$BUILD" -j"$JOBS"
log "project built ($((SECONDS - t0)) s)"
[ -z "$PACKAGE" ] && exit 0

# ---- packaging --------------------------------------------------------------------------------
# stage_licences DIR: the licence of the program and of every component the package carries:
# each Debian source package's copyright file (which lists every licence inside it, such as
# the third-party code Qt builds in), the full texts those files refer to, and the notice with
# the source offer (packaging/windows/licenses/README.txt).
deb_copyright() {  # deb_copyright DEBIAN_ARCHIVE OUT: debian/copyright of a source package
    tar -xOf "$SRC/$1" debian/copyright >"$2"
}
stage_licences() {
    local dir="$1"
    mkdir -p "$dir"
    cp "$ROOT/packaging/windows/licenses/README.txt" "$dir/README.txt"
    cp /usr/share/common-licenses/GPL-3 "$dir/GPL-3.txt"
    cp /usr/share/common-licenses/LGPL-3 "$dir/LGPL-3.txt"
    cp /usr/share/common-licenses/GPL-2 "$dir/GPL-2.txt"
    cp /usr/share/common-licenses/LGPL-2.1 "$dir/LGPL-2.1.txt"
    cp /usr/share/common-licenses/Apache-2.0 "$dir/Apache-2.0.txt"
    cp /usr/share/common-licenses/MPL-2.0 "$dir/MPL-2.0.txt"
    deb_copyright qtbase-opensource-src_5.15.8+dfsg-11+deb12u3.debian.tar.xz "$dir/qtbase.txt"
    deb_copyright qtsvg-opensource-src_5.15.8-3.debian.tar.xz "$dir/qtsvg.txt"
    deb_copyright qtcharts-opensource-src_5.15.8-2.debian.tar.xz "$dir/qtcharts.txt"
    deb_copyright curl_7.88.1-10+deb12u15.debian.tar.xz "$dir/curl.txt"
    deb_copyright zlib_1.2.13.dfsg-1.debian.tar.xz "$dir/zlib.txt"
    deb_copyright sqlite3_3.40.1-2+deb12u2.debian.tar.xz "$dir/sqlite.txt"
    deb_copyright libwebp_1.2.4-0.2+deb12u1.debian.tar.xz "$dir/libwebp.txt"
    deb_copyright libxlsxwriter_1.1.4-2.debian.tar.xz "$dir/libxlsxwriter.txt"
    cp /usr/share/doc/nlohmann-json3-dev/copyright "$dir/nlohmann-json.txt"
    cp /usr/share/doc/qttranslations5-l10n/copyright "$dir/qt-translations.txt"
    cp /usr/share/doc/gcc-mingw-w64-base/copyright "$dir/gcc-runtime.txt"
    cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$dir/mingw-w64-winpthreads.txt"
    cp "$ROOT/resources/Fonts/OFL.txt" "$dir/fonts-OFL.txt"
    cp "$ROOT/win/patches/"*.patch "$dir/"
    # Notepad wants CRLF.
    sed -i 's/\r*$/\r/' "$dir"/*.txt "$dir"/*.patch
}

GCC_DLLS="$(dirname "$($HOST-g++-posix -print-libgcc-file-name)")"
RUNTIME_DLLS=("$GCC_DLLS/libgcc_s_seh-1.dll" "$GCC_DLLS/libstdc++-6.dll"
              "/usr/$HOST/lib/libwinpthread-1.dll")
QT_DLLS=(Qt5Core Qt5Gui Qt5Widgets Qt5Network Qt5Svg Qt5Charts)
# What each one is for: qwindows, the Windows platform (windows, input, fonts); qsvg, the style
# sheets' SVG arrows; qico, favicon.ico for the window and the tray; qsvgicon, icons drawn from
# SVG at every scale. The style is always Fusion, so the Vista style plugin is left out, and no
# JPEG or GIF image is ever loaded.
QT_PLUGINS=(platforms/qwindows imageformats/qsvg imageformats/qico iconengines/qsvgicon)

STAGE="$BUILD/stage/MovraManager"
rm -rf "$BUILD/stage"; mkdir -p "$STAGE/translations"
cp "$BUILD/shell/movra.exe" "$STAGE/"
for d in "${QT_DLLS[@]}"; do cp "$QT/bin/$d.dll" "$STAGE/"; done
for p in "${QT_PLUGINS[@]}"; do mkdir -p "$STAGE/$(dirname "$p")"; cp "$QT/plugins/$p.dll" "$STAGE/$p.dll"; done
cp "$BUILD/plugins/imageformats/movra_webp.dll" "$STAGE/imageformats/"
cp "${RUNTIME_DLLS[@]}" "$STAGE/"
# Fonts, images and their licence notes, exactly as the program looks for them (resource_path).
cp -r "$ROOT/resources/Fonts" "$STAGE/"
cp "$ROOT/resources/"*.svg "$ROOT/resources/favicon.ico" "$ROOT/resources/Sarvik_FA.webp" "$STAGE/"
cp /usr/share/qt5/translations/qtbase_fa.qm "$STAGE/translations/"
stage_licences "$STAGE/licenses"
# Qt looks for its plugins and translations beside the program, never at the build machine's paths.
printf '[Paths]\nPrefix = .\nPlugins = .\nTranslations = translations\n' >"$STAGE/qt.conf"
# Debian's MinGW runtime DLLs carry their debug information; the program needs none of it.
$HOST-strip --strip-unneeded "$STAGE/movra.exe" "$STAGE/imageformats/movra_webp.dll" \
    "$STAGE/libgcc_s_seh-1.dll" "$STAGE/libstdc++-6.dll" "$STAGE/libwinpthread-1.dll"

mkdir -p "$ROOT/dist"
NAME="MovraManager-$VERSION"
[ -n "$TEST_BUILD" ] && NAME="$NAME-test"
ZIP="$ROOT/dist/$NAME-win64.zip"
rm -f "$ZIP"
(cd "$BUILD/stage" && zip -qrX "$ZIP" MovraManager)
log "wrote $ZIP"

SETUP="$ROOT/dist/$NAME-setup.exe"
# Programs and Features shows the size in KiB.
SIZE_KB="$(du -sk "$STAGE" | cut -f1)"
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$VERSION" -DSTAGE="$STAGE" -DOUTFILE="$SETUP" -DSIZE_KB="$SIZE_KB" \
    "$ROOT/packaging/windows/installer.nsi"
# The installer scripts/test-windows.sh checks: the one written last.
printf '%s\n' "$SETUP" >"$BUILD/setup-path"
log "wrote $SETUP"
