#!/usr/bin/env bash
# Installs what building and testing the Windows side of Lyrasafe needs on Debian 12: the mingw-w64
# cross compiler, widl, Wine and zlib for mingw from Debian's packages, and Windows builds of the
# libraries that Debian does not package for mingw, made from Debian's own sources into
# build/mingw-deps:
#   pugixml and TagLib: the source packages, fetched with `apt-get source` through a private list of
#     deb-src entries made from the machine's own archive entries (the machine's apt set-up is left
#     as it is);
#   xxHash: the header of its source package, used inline (XXH_INLINE_ALL), with a pkg-config file
#     that says so;
#   GoogleTest: the sources that Debian's libgtest-dev installs in /usr/src/googletest.
# Safe to run again: it installs and builds only what is missing.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps="${LYRA_MINGW_DEPS:-$root/build/mingw-deps}"
prefix="$deps/prefix"
toolchain="$root/cmake/mingw-w64.cmake"
jobs="$(nproc)"

packages=(g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 libz-mingw-w64-dev dpkg-dev cmake
          ninja-build libgtest-dev zip)
missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
if ((${#missing[@]})); then
    echo "Installing Debian packages: ${missing[*]}"
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
fi

mkdir -p "$deps" "$prefix"

# A private apt set-up that knows the source packages of the archives the machine uses.
apt_dir="$deps/apt"
apt_options=()
setup_private_apt() {
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/parts" "$apt_dir/cache/archives/partial"
    : >"$apt_dir/sources.list"
    rm -f "$apt_dir/parts/"*
    if [[ -f /etc/apt/sources.list ]]; then
        sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >>"$apt_dir/sources.list"
    fi
    for list in /etc/apt/sources.list.d/*.list; do
        [[ -f "$list" ]] || continue
        sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$list" >>"$apt_dir/sources.list"
    done
    for list in /etc/apt/sources.list.d/*.sources; do
        [[ -f "$list" ]] || continue
        sed 's/^Types:.*$/Types: deb-src/' "$list" >"$apt_dir/parts/$(basename "$list")"
    done
    apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list"
                 -o "Dir::Etc::SourceParts=$apt_dir/parts"
                 -o "Dir::State::Lists=$apt_dir/lists"
                 -o "Dir::Cache=$apt_dir/cache"
                 -o "APT::Sandbox::User=root")
    apt-get "${apt_options[@]}" update -qq
}

# Unpacks Debian's source package $1 into $deps/src and prints its folder.
fetch_source() {
    local name="$1" folder
    folder="$(find "$deps/src" -maxdepth 1 -type d -name "$name-*" 2>/dev/null | head -n 1)"
    if [[ -z "$folder" ]]; then
        ((${#apt_options[@]})) || setup_private_apt >&2
        mkdir -p "$deps/src"
        (cd "$deps/src" && apt-get "${apt_options[@]}" source -qq "$name" >&2)
        folder="$(find "$deps/src" -maxdepth 1 -type d -name "$name-*" | head -n 1)"
    fi
    echo "$folder"
}

# Builds and installs the CMake project in $2 (named $1) into the prefix, with options $3...
build_cmake() {
    local name="$1" source="$2"
    shift 2
    echo "Building $name for Windows"
    cmake -S "$source" -B "$deps/build/$name" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DLYRA_MINGW_PREFIX="$prefix" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
        -DCMAKE_CROSSCOMPILING_EMULATOR= "$@" >/dev/null
    cmake --build "$deps/build/$name" -j "$jobs" >/dev/null
    cmake --install "$deps/build/$name" >/dev/null
}

if [[ ! -f "$prefix/lib/cmake/pugixml/pugixml-config.cmake" ]]; then
    build_cmake pugixml "$(fetch_source pugixml)" -DPUGIXML_BUILD_TESTS=OFF
fi
if [[ ! -f "$prefix/lib/pkgconfig/taglib.pc" ]]; then
    taglib="$(fetch_source taglib)"
    # Debian builds it against its utf8cpp package; the copy in the upstream sources serves here.
    utf8_patch="$taglib/debian/patches/0001-Use-system-libutf8cpp-library.patch"
    if [[ -f "$utf8_patch" ]] && grep -q '<utf8/checked.h>' "$taglib/taglib/toolkit/tstring.cpp"; then
        patch -R -p1 -s -d "$taglib" <"$utf8_patch"
    fi
    build_cmake taglib "$taglib" -DBUILD_TESTING=OFF -DBUILD_EXAMPLES=OFF \
        -DBUILD_BINDINGS=OFF -DWITH_ZLIB=OFF
fi
if [[ ! -f "$prefix/lib/pkgconfig/libxxhash.pc" ]]; then
    xxhash="$(fetch_source xxhash)"
    echo "Installing the xxHash header for Windows"
    mkdir -p "$prefix/include" "$prefix/lib/pkgconfig"
    cp "$xxhash/xxhash.h" "$prefix/include/xxhash.h"
    version="$(sed -n 's/^#define XXH_VERSION_\(MAJOR\|MINOR\|RELEASE\) *\([0-9]*\).*/\2/p' \
        "$xxhash/xxhash.h" | paste -sd.)"
    cat >"$prefix/lib/pkgconfig/libxxhash.pc" <<EOF
prefix=$prefix
includedir=\${prefix}/include

Name: libxxhash
Description: xxHash, compiled inline into each user
Version: $version
Cflags: -I\${includedir} -DXXH_INLINE_ALL
Libs:
EOF
fi
if [[ ! -f "$prefix/lib/cmake/GTest/GTestConfig.cmake" ]]; then
    build_cmake googletest /usr/src/googletest -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF
fi

# The private Wine prefix, made once, so that the first test does not pay for it.
"$root/tools/wine-run.sh" cmd /c exit >/dev/null 2>&1 || true
