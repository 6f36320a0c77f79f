#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when any
# is missing. Sourced by the other scripts; runs apt-get only when it must.
# shellcheck disable=SC2034  # read by the scripts that source this file
# mdbtools and mdbtools-dev are for the tests alone: libmdb is the second
# reader that ours is compared with; the program links no part of it.
vorbaxen_packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  mdbtools mdbtools-dev libseccomp-dev
  snmp snmptrapd tshark
  iproute2 util-linux groff-base mandoc
)

# What the fuzzing harnesses need besides: clang and its libFuzzer runtime.
# shellcheck disable=SC2034
vorbaxen_fuzz_packages=(cmake ninja-build pkg-config libseccomp-dev clang-14 libclang-rt-14-dev)

# Prints the packages of the arguments that are not installed, one a line.
vorbaxen_missing() {
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || echo "$package"
  done
}

vorbaxen_install_missing() {
  local missing
  mapfile -t missing < <(vorbaxen_missing "$@")
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages: ${missing[*]} (run as root, or install them first)" >&2
    return 1
  fi
  echo "installing: ${missing[*]}"
  vorbaxen_apt_install "${missing[@]}"
}

# Installs the packages, the package lists first read afresh (a new Debian
# system has none).
vorbaxen_apt_install() {
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}
