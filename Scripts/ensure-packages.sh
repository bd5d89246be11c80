#!/usr/bin/env bash
# Installs, as root through apt-get, exactly the Debian packages the build and
# the tests need and that are not yet installed. Quiet when all are present.
set -euo pipefail

packages=(
  cmake ninja-build g++ binutils clang-format
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libfreeimage-dev libtiff-dev libseccomp-dev
  imagemagick python3-pil acl e2fsprogs btrfs-progs
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}; run as root or install them with apt-get." >&2
  exit 1
fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq >&2
apt-get install -y -qq "${missing[@]}" >&2
