#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Rasto needs.
# Safe to run again: packages already present are skipped.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libgl1-mesa-dev
  libx11-dev libxext-dev libxtst-dev libxi-dev libxcb1-dev libxcb-xkb-dev
  libgtest-dev libgmock-dev
  libspng-dev pngcheck
  zlib1g-dev
  clang libclang-rt-14-dev llvm
  netpbm imagemagick graphicsmagick python3 python3-pil libtiff-tools ghostscript
  xvfb xauth xdotool xclip x11-utils x11-xserver-utils x11-apps openbox bc
  cups cups-client printer-driver-cups-pdf libcups2-dev poppler-utils locales img2pdf
  hyperfine parallel
  desktop-file-utils libglib2.0-bin
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
