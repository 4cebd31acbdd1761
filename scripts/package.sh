#!/usr/bin/env bash
# Builds the Debian package, without the tests: installs what the program and its packaging need
# and is missing, builds the program as the release builds it in build-package/
# (VARNHOLT_PACKAGE_DIR overrides) and writes varnholt_VERSION_ARCH.deb there, naming it on its
# last line. Other arguments go to cmake's configure (the release adds its update address and key).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# npm's notice of a newer npm is no part of this command's output.
export npm_config_update_notifier=false
build="${VARNHOLT_PACKAGE_DIR:-$here/build-package}"
bash "$here/scripts/setup.sh" --package
# -O2: GCC 12 at -O3 raises false -Wrestrict errors in std::string.
VARNHOLT_BUILD_DIR="$build" bash "$here/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DVARNHOLT_BUILD_TESTS=OFF "$@"
version="$(sed -n 's/^project(varnholt VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")"
rm -f "$build"/varnholt_"$version"_*.deb
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$build" >/dev/null
ls "$build"/varnholt_"$version"_*.deb
