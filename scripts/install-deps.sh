#!/usr/bin/env bash
# Installs the Debian packages that building needs, and nothing when they are all there already.
# Wine and what runs the 32-bit programs are scripts/setup-wine.sh's business: `setup-wine.sh --64`
# installs the 64-bit Wine alone, plain `setup-wine.sh` adds what the 32-bit programs need here.
# Usage: scripts/install-deps.sh bench|test|report
#   bench:  what building corobench-gnu-x64 (its tests are configured too) needs, nothing for
#           32-bit code;
#   test:   what building all five configurations and their tests needs, and Debian's Python
#           with matplotlib and fastjsonschema for the report's own tests;
#   report: the same, to build every program and draw the report.
set -euo pipefail

profile=${1:-test}
packages=(cmake ninja-build make binutils-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix googletest)
if [[ $profile == test || $profile == report ]]; then
  packages+=(binutils-mingw-w64-i686 g++-mingw-w64-i686-posix clang python3 python3-matplotlib
             python3-fastjsonschema git)
elif [[ $profile != bench ]]; then
  echo "usage: $0 bench|test|report" >&2
  exit 2
fi

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$package")
done
((${#missing[@]} == 0)) && exit 0

as_root=()
((EUID == 0)) || as_root=(sudo)
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
