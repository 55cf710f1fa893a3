# Shared by the scripts: install what is missing, configure and build.
# Sourced, not run.

QUILLO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
QUILLO_JOBS="${QUILLO_JOBS:-$(nproc 2>/dev/null || echo 2)}"
# ccache keys objects on paths relative to the checkout (and not on the
# build folder), so a fresh clone in another folder, as CI makes, finds what
# an earlier build of the same sources compiled.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$QUILLO_ROOT}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"

# Debian packages the build, the tests and the demo need (systemd for
# systemd-analyze and acl for setfacl: the package's tests rate the service
# and follow the README's steps for the database folder).
QUILLO_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
  python3 unzip zip p7zip-full libarchive-tools
  libcurl4-openssl-dev python3-pyftpdlib python3-aiosmtpd
  libsodium-dev age
  vsftpd python3-cryptography
  qt6-base-dev xvfb xauth fonts-dejavu-extra
  clang libclang-rt-14-dev
  dpkg-dev
  systemd acl
)

# The Windows cross build and its tests under Wine (scripts/build-windows,
# scripts/test-windows); pt_BR.UTF-8 gives Wine the users' short date and code
# page.
QUILLO_WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev make
  wine wine64 fonts-wine nsis locales xvfb xauth
  autoconf automake libtool
)

# quillo_install_missing [PACKAGE...]: installs those of the packages (by
# default QUILLO_PACKAGES) that are not there yet.
quillo_install_missing() {
  local missing=()
  local wanted=("$@")
  ((${#wanted[@]})) || wanted=("${QUILLO_PACKAGES[@]}")
  for package in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$package")
    fi
  done
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [[ $(id -u) -ne 0 ]] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

quillo_install_windows_packages() {
  quillo_install_missing "${QUILLO_WINDOWS_PACKAGES[@]}"
  if ! locale -a 2>/dev/null | grep -qx 'pt_BR.utf8'; then
    local sudo=""
    [[ $(id -u) -ne 0 ]] && sudo="sudo"
    $sudo sed -i 's/^# *\(pt_BR.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    $sudo locale-gen pt_BR.UTF-8 >/dev/null
  fi
}

# quillo_build DIR [cmake options...]: configure once, then build, with Ninja
# unless the options choose a generator (-G ...).
quillo_build() {
  local dir="$1"
  shift
  local generator=(-G Ninja)
  local option
  for option in "$@"; do
    [[ $option == -G* ]] && generator=()
  done
  cmake -S "$QUILLO_ROOT" -B "$dir" "${generator[@]}" "$@"
  cmake --build "$dir" -j "$QUILLO_JOBS"
}
