#!/usr/bin/env bash
# Windows cross build: the library as quorvel-driver.dll and the Windows test
# programs, built with Debian's mingw-w64 compilers (posix thread model) and
# run under wine.
#
# Everything comes from Debian's archive: the compilers and wine as packages;
# boost's compiled libraries, the gSOAP runtime (from their source packages,
# fetched with `apt-get source`) and GoogleTest (from the sources that the
# googletest package ships) are built for Windows once into a cache outside
# the work tree and reused while they are there:
#   QUORVEL_WINDOWS_CACHE   (default: ~/.cache/quorvel-windows)
# Build directory: build/windows. QUORVEL_JOBS limits the parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

jobs=${QUORVEL_JOBS:-$(nproc)}
cache=${QUORVEL_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvel-windows}
# Changing what goes into the dependencies changes this name, so that an old
# cache is not taken for a new one.
deps=$cache/deps-boost1.74-gsoap2.8-gtest-2
toolchain=$source_dir/cmake/mingw-w64-toolchain.cmake
build=build/windows

log() { echo "== windows [${SECONDS}s]: $*"; }

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive

# ---- packages ---------------------------------------------------------------
./scripts/install-deps.sh

PACKAGES=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
  wine wine64
  dpkg-dev                  # apt-get source unpacks with dpkg-source
  libboost1.74-tools-dev    # boost's build engine (b2) for the boost sources of the same version
)
missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -ne 0 ]; then
  log "installing ${missing[*]}"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# ---- source entries -----------------------------------------------------------
# A deb-src entry for each configured Debian archive entry, so that `apt-get
# source` can fetch Debian's own sources.
ensure_source_entries() {
  if apt-cache showsrc boost1.74 2>/dev/null | grep -q '^Package: boost1.74'; then
    return
  fi
  local list=/etc/apt/sources.list.d/quorvel-deb-src.sources
  log "adding deb-src entries for Debian's archive"
  {
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -e "$f" ] || continue
      awk 'BEGIN { RS = ""; ORS = "\n\n" }
           /(^|\n)Types:[^\n]*deb/ && /(^|\n)Components:[^\n]*main/ && /debian/ {
             gsub(/(^|\n)#[^\n]*/, "")
             sub(/Types:[^\n]*/, "Types: deb-src")
             print
           }' "$f"
    done
    if [ -e /etc/apt/sources.list ]; then
      # One-line entries become one stanza each.
      sed -n 's/^deb \(\[[^]]*\] \)\?\([^ ]*debian[^ ]*\) \([^ ]*\) \(.*\)$/Types: deb-src\nURIs: \2\nSuites: \3\nComponents: \4\n/p' \
        /etc/apt/sources.list
    fi
  } | $SUDO tee "$list.new" >/dev/null
  $SUDO mv "$list.new" "$list"
  $SUDO apt-get update -qq
}

# ---- Windows dependencies (once) ---------------------------------------------
build_boost() {
  local work=$1
  log "boost: fetching Debian's sources"
  (cd "$work" && apt-get source -qq boost1.74 >/dev/null 2>&1)
  local src
  src=$(find "$work" -maxdepth 1 -type d -name 'boost1.74-*' | head -n 1)
  [ -n "$src" ] || { echo "boost sources not unpacked" >&2; exit 1; }
  echo "using gcc : mingw : x86_64-w64-mingw32-g++-posix ;" > "$work/user-config.jam"
  # The libraries that the driver links (system and date_time are only stubs
  # in this version, but their package files are what CMake looks for).
  log "boost: thread chrono system filesystem date_time regex"
  # Static libraries of the release variant for the shared C runtime, Windows
  # threads inside boost, built by Debian's b2 of the same version (no engine
  # to bootstrap); the headers are copied from the libraries' own include
  # folders (the b2 header install copies them one by one, slowly).
  (cd "$src" && b2 -j"$jobs" -q -d0 --user-config="$work/user-config.jam" --build-dir="$work/boost-build" \
      --stagedir="$deps" toolset=gcc-mingw target-os=windows threadapi=win32 address-model=64 \
      architecture=x86 binary-format=pe abi=ms link=static runtime-link=shared variant=release \
      threading=multi --layout=system --disable-icu \
      --with-thread --with-chrono --with-system --with-filesystem --with-date_time --with-regex stage)
  # The staged package files look for the headers in the source tree: point
  # them at the copy beside the libraries.
  sed -i 's|^get_filename_component(_BOOST_INCLUDEDIR .*|get_filename_component(_BOOST_INCLUDEDIR "${_BOOST_CMAKEDIR}/../../include/" ABSOLUTE)|' \
      "$deps"/lib/cmake/*/*-config.cmake
  mkdir -p "$deps/include"
  local include
  for include in "$src"/libs/*/include "$src"/libs/numeric/*/include; do
    [ -d "$include/boost" ] && cp -r "$include/boost" "$deps/include/"
  done
  [ -f "$deps/include/boost/version.hpp" ] || { echo "boost headers missing" >&2; exit 1; }
}

build_gsoap() {
  local work=$1
  log "gSOAP: fetching Debian's sources"
  (cd "$work" && apt-get source -qq gsoap >/dev/null 2>&1)
  local src
  src=$(find "$work" -maxdepth 1 -type d -name 'gsoap-*' | head -n 1)
  [ -n "$src" ] || { echo "gSOAP sources not unpacked" >&2; exit 1; }
  log "gSOAP: runtime with DOM"
  # The same WITH_* macros as Debian's gsoap++ (pkg-config --cflags gsoap++).
  local flags=(-O2 -DWITH_IPV6 -DWITH_DOM -I"$src/gsoap")
  x86_64-w64-mingw32-g++-posix "${flags[@]}" -c "$src/gsoap/stdsoap2.cpp" -o "$work/stdsoap2.o" &
  x86_64-w64-mingw32-g++-posix "${flags[@]}" -c "$src/gsoap/dom.cpp" -o "$work/dom.o"
  wait $!
  mkdir -p "$deps/lib" "$deps/include"
  x86_64-w64-mingw32-ar rcs "$deps/lib/libgsoap++.a" "$work/stdsoap2.o" "$work/dom.o"
  cp "$src/gsoap/stdsoap2.h" "$deps/include/"
}

build_googletest() {
  local work=$1
  log "GoogleTest: from the googletest package's sources"
  # Only GoogleTest itself (the Windows tests use no mocks), compiled directly:
  # CMake's FindGTest finds the two archives and the headers. -O1 is enough
  # for the test framework.
  local src=/usr/src/googletest/googletest
  local flags=(-std=c++17 -O1 -DNDEBUG -I"$src/include" -I"$src")
  x86_64-w64-mingw32-g++-posix "${flags[@]}" -c "$src/src/gtest_main.cc" -o "$work/gtest_main.o" &
  x86_64-w64-mingw32-g++-posix "${flags[@]}" -c "$src/src/gtest-all.cc" -o "$work/gtest-all.o"
  wait $!
  mkdir -p "$deps/lib" "$deps/include"
  x86_64-w64-mingw32-ar rcs "$deps/lib/libgtest.a" "$work/gtest-all.o"
  x86_64-w64-mingw32-ar rcs "$deps/lib/libgtest_main.a" "$work/gtest_main.o"
  cp -r "$src/include/gtest" "$deps/include/"
}

build_dependencies() {
  ensure_source_entries
  rm -rf "$deps" "$deps.work"
  local work=$deps.work
  mkdir -p "$work"
  build_gsoap "$work"
  build_googletest "$work"
  build_boost "$work"
  rm -rf "$work"
  touch "$deps/.complete"
}

mkdir -p "$cache"

# The wine prefix (in the cache) is created in the background while the
# dependencies build.
export WINEPREFIX=$cache/wine
export WINEDEBUG=-all
# No Mono or Gecko installation prompts.
export WINEDLLOVERRIDES="mscoree,mshtml="
wine_prefix_pid=""
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  log "creating the wine prefix"
  ( wineboot -i </dev/null >/dev/null 2>&1 || true; wineserver -w ) &
  wine_prefix_pid=$!
fi

(
  # One build of the dependencies at a time; a second caller waits and reuses it.
  flock 9
  if [ ! -f "$deps/.complete" ]; then
    build_dependencies
  else
    log "reusing the Windows dependencies in $deps"
  fi
) 9>"$cache/.lock"

# ---- wine -------------------------------------------------------------------
if [ -n "$wine_prefix_pid" ]; then
  wait "$wine_prefix_pid"
  log "wine prefix ready"
fi
# One wine server for every test program, ended when the script ends. Its
# background services start here, with no standard streams of a test: ctest
# waits until every holder of a test's output has closed it.
wineserver -p 2>/dev/null || true
wineboot </dev/null >/dev/null 2>&1 || true

# ---- the native terminal emulator ----------------------------------------
# The end-to-end test's terminal: the demo program of the native build
# (build/plain, or $QUORVEL_NATIVE_BUILD), which the test command has built
# already; only that program is built here when it is missing or out of date.
native=${QUORVEL_NATIVE_BUILD:-build/plain}
log "native terminal emulator ($native)"
if [ ! -f "$native/CMakeCache.txt" ]; then
  cmake -S . -B "$native" >/dev/null
fi
cmake --build "$native" -j "$jobs" --target quorvel-driver-app
native_demo_app=$(cd "$native" && pwd)/quorvel-driver-app/quorvel-driver-app

# ---- the library, its DLL and the Windows tests ---------------------------
log "building"
# A unity build: each module's sources compiled in batches of 16 (most of
# the time of a source goes into the same boost headers, parsed once per
# batch instead of once per source).
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQUORVEL_WINDOWS_DEPS="$deps" \
      -DQUORVEL_NATIVE_DEMO_APP="$native_demo_app" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16 >/dev/null
cmake --build "$build" -j "$jobs"

log "testing under wine"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
