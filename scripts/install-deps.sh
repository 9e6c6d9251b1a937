#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds and tests with, and the
# i386 (multiarch) ones its 32-bit build compiles and links against.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsqlite3-dev libxml2-dev libjpeg62-turbo-dev libpng-dev zlib1g-dev libffi-dev
  qtbase5-dev qttools5-dev-tools qttools5-dev
  xvfb xauth fonts-dejavu-core
  g++-mingw-w64-x86-64 wine64
  g++-multilib
  libsqlite3-dev:i386 libxml2-dev:i386 libjpeg62-turbo-dev:i386 libpng-dev:i386 zlib1g-dev:i386 libffi-dev:i386
  # The 32-bit Qt parts (settings plug-in, calibrator, hosts): Debian's i386
  # Qt 5 beside the amd64 one; moc, uic, rcc and lrelease stay the host's.
  # apt may first bring shared amd64 libraries to the same version as their
  # i386 twins (multiarch installs them in step).
  qtbase5-dev:i386 qttools5-dev:i386
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
i386_enabled=true
dpkg --print-foreign-architectures | grep -qx i386 || i386_enabled=false
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages (run as root to install): ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  # The :i386 packages come from the i386 architecture, which the package
  # lists must include before they are fetched.
  if ! $i386_enabled; then
    dpkg --add-architecture i386
  fi
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
