#!/usr/bin/env bash
# Builds the Debian package of the game in build-package/ and copies it here:
#   bash scripts/package.sh [-DVARIABLE=VALUE ...]
# The arguments reach CMake, so an operator fixes the server of their package at this point:
#   bash scripts/package.sh -DRIVALON_DB_HOST=203.0.113.7 -DRIVALON_DB_PORT=3306 \
#        -DRIVALON_DB_PASSWORD='their password' -DRIVALON_DB_SSL_MODE=VERIFY_IDENTITY
# The result is ./rivalon_<version>_amd64.deb (install it with: apt install ./rivalon_*.deb).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
bash "$here/setup.sh"
cd "$root"
export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-$(command -v ccache || true)}
# The tested optimisation level (-O2; g++ 12 at -O3 raises false -Wrestrict errors); cpack strips
# the debug information from the packaged programs.
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRIVALON_BUILD_TESTS=OFF \
  -DRIVALON_BUILD_BENCH=OFF "$@"
cmake --build build-package --parallel "$(nproc)"
rm -f build-package/rivalon_*_amd64.deb
(cd build-package && cpack -G DEB)
deb=$(ls build-package/rivalon_*_amd64.deb)
cp "$deb" .
echo "package.sh: $(ls -l "$(basename "$deb")")"
