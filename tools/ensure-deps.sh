#!/usr/bin/env bash
# Makes sure the Debian packages the build needs are present. As root it
# installs what is missing; otherwise it prints the one apt-get line that would.
set -euo pipefail
need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for pkg in cmake g++ make libgtest-dev libbenchmark-dev python3 pkg-config libxlsxwriter-dev \
           python3-matplotlib python3-openpyxl python3-jsonschema chromium \
           libsqlite3-dev pybind11-dev python3-dev python3-numpy python3-pandas python3-pytest \
           python3-distributed util-linux "$@"; do
  have_pkg "$pkg" || need+=("$pkg")
done
[ ${#need[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${need[@]}"
else
  echo "Missing packages. Install them with:"
  echo "  sudo apt-get install -y ${need[*]}"
  exit 1
fi
