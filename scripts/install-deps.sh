#!/usr/bin/env bash
# Installs the Debian packages that building needs, and nothing when they are all there already.
# Wine and what runs the 32-bit programs are scripts/setup-wine.sh's business: `setup-wine.sh --64`
# installs the 64-bit Wine alone, plain `setup-wine.sh` adds what the 32-bit programs need here.
# Usage: scripts/install-deps.sh bench|test|report
#   bench:  what building corobench-gnu-x64 (its tests are configured too) needs, nothing for
#           32-bit code, and Debian's Python with its standard library, which the Wine tool and
#           the presets' writer run on (python3-minimal lacks json and ctypes);
#   test:   what building every configuration and their tests needs (for the Microsoft ones
#           clang-cl, lld-link and the LLVM tools, libc++'s headers, and Wine's runtime headers
#           and import libraries for both word sizes), and Debian's Python with matplotlib and
#           fastjsonschema for the report's own tests, and ccache for later builds;
#   report: the same, to build every program and draw the report.
set -euo pipefail

profile=${1:-test}
packages=(cmake ninja-build make binutils-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix googletest
          python3)
if [[ $profile == test || $profile == report ]]; then
  packages+=(binutils-mingw-w64-i686 g++-mingw-w64-i686-posix clang python3 python3-matplotlib
             python3-fastjsonschema git clang-tools-14 lld-14 llvm-14 libc++-14-dev
             libwine-dev:amd64 libwine-dev:i386 ccache)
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

# Asked of id(1), like setup-wine.sh does, so that the scripts' tests can play another user.
as_root=()
if [[ $(id -u) != 0 ]]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps: missing Debian packages: ${missing[*]}; this user is not root and has no" \
      "sudo, so have root run: apt-get update && apt-get install --no-install-recommends" \
      "${missing[*]}" >&2
    exit 1
  fi
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
# The 32-bit import libraries are packages of the i386 architecture, which the machine may not
# have yet: a machine-wide change, said as it is made.
if [[ " ${missing[*]} " == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "install-deps: changed the machine: added the i386 architecture to dpkg" \
    "(undo, once no i386 package is left: dpkg --remove-architecture i386)" >&2
  "${as_root[@]}" dpkg --add-architecture i386
fi
echo "install-deps: changed the machine: installing ${missing[*]}" \
  "(undo: apt-get remove ${missing[*]})" >&2
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
