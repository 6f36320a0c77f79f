#!/usr/bin/env bash
# Builds the Debian package from a copy of this tree and checks it with
# lintian; then installs and tries it in a throwaway Debian 12 root that
# mmdebstrap makes from Debian's archive (scripts/package-test-root.sh runs
# there), runs its autopkgtest in another such root, tries the hooks and the
# check's commands in Icinga 2 and Nagios 4 in a third
# (scripts/package-test-monitors.sh), and builds it once more with its tests
# in a plain chroot, as a downstream packager's revision. The machine it runs
# on keeps its packages, users, groups, /etc and /var/log as they were: the
# test compares them before and after. Needs root (for mmdebstrap and the
# chroot). Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

if [ "$(id -u)" -ne 0 ]; then
  echo "package-test: must run as root (it builds a throwaway Debian root and enters it)" >&2
  exit 1
fi
vorbaxen_install_missing "${vorbaxen_packages[@]}" dpkg-dev debhelper lintian binutils git \
  mmdebstrap autopkgtest debian-archive-keyring

mirror=${VORBAXEN_DEBIAN_MIRROR:-http://deb.debian.org/debian}
work=$(mktemp -d /tmp/vorbaxen-package-test.XXXXXX)
chmod 0755 "$work"

fail() {
  echo "package-test: FAILED: $*" >&2
  exit 1
}

# What the test must leave as it found it on this machine.
host_state() {
  dpkg-query -W -f='${Package} ${Version} ${Status}\n'
  getent passwd
  getent group
  find /etc -xdev -printf '%p %M %u %g %s %T@\n' 2>/dev/null | sort
  if [ -e /var/log/vorbaxen ]; then
    find /var/log/vorbaxen -printf '%p %M %u %g %s %T@\n' | sort
    getfacl -p -R /var/log/vorbaxen 2>/dev/null || true
  else
    echo "/var/log/vorbaxen absent"
  fi
}

cleanup() {
  local status=$?
  # The throwaway roots' mounts live in a mount namespace of their own and
  # are gone with it; what is left is plain files.
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

host_state >"$work/host.before"

echo "== building the package from a copy of the tree"
# The files git knows, tracked or new, as they are now; the clone itself gets
# nothing of the build.
copy_tree() {
  mkdir -p "$1"
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
      tar --null -T - -cf - | tar -xf - -C "$1"
  else
    tar --exclude='./build*' --exclude=./.git -cf - . | tar -xf - -C "$1"
  fi
}
copy_tree "$work/src"
(cd "$work/src" && DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" dpkg-buildpackage -us -uc -b) \
  >"$work/build.out" 2>&1 || { tail -n 40 "$work/build.out" >&2; fail "dpkg-buildpackage"; }
version=$(cd "$work/src" && dpkg-parsechangelog -S Version)
# What --version shows: the release, without a packager's revision or suffix.
release=${version%%[-+]*}
arch=$(dpkg --print-architecture)
deb=$work/vorbaxen_${version}_${arch}.deb
changes=$work/vorbaxen_${version}_${arch}.changes
[ -f "$deb" ] || fail "no package at $deb"

echo "== lintian"
lintian --pedantic "$changes" >"$work/lintian.out" 2>&1 || true
cat "$work/lintian.out"
if grep -E '^[EW]: ' "$work/lintian.out"; then fail "lintian reports errors or warnings"; fi

echo "== the package's contents and dependencies"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $1, $6 }' | sort -k2 >"$work/files"
cat "$work/files"
printf '%s\n' \
  "-rw-r--r-- etc/logrotate.d/vorbaxen" \
  "-rwxr-xr-x usr/bin/vorbaxen" \
  "-rw-r--r-- usr/share/doc/vorbaxen/README.md.gz" \
  "-rw-r--r-- usr/share/doc/vorbaxen/changelog.gz" \
  "-rw-r--r-- usr/share/doc/vorbaxen/copyright" \
  "-rw-r--r-- usr/share/doc/vorbaxen/examples/hooks/snmptrapd.conf" \
  "-rw-r--r-- usr/share/doc/vorbaxen/examples/manager/VORBAXEN-MIB.txt" \
  "-rw-r--r-- usr/share/doc/vorbaxen/examples/manager/vorbaxen.snmptt.conf" \
  "-rwxr-xr-x usr/share/doc/vorbaxen/examples/hooks/vorbaxen-event" \
  "-rwxr-xr-x usr/share/doc/vorbaxen/examples/hooks/vorbaxen-zabbix" \
  "-rw-r--r-- etc/nagios-plugins/config/vorbaxen.cfg" \
  "-rw-r--r-- usr/share/icinga2/include/plugins-contrib.d/vorbaxen.conf" \
  "-rw-r--r-- usr/share/doc/vorbaxen/examples/monitoring/vorbaxen-command.cfg" \
  "-rw-r--r-- usr/share/doc/vorbaxen/examples/monitoring/vorbaxen-command.conf" \
  "-rw-r--r-- usr/share/doc/vorbaxen/examples/monitoring/vorbaxen-service.cfg" \
  "-rw-r--r-- usr/share/doc/vorbaxen/examples/monitoring/vorbaxen-service.conf" \
  "-rw-r--r-- usr/share/doc/vorbaxen/examples/sample/Reports.mdb" \
  "-rw-r--r-- usr/share/doc/vorbaxen/examples/snmptrapd/loopback-service.conf" \
  "-rw-r--r-- usr/share/doc/vorbaxen/examples/snmptrapd/loopback-socket.conf" \
  "-rw-r--r-- usr/share/man/man1/vorbaxen.1.gz" | sort -k2 >"$work/files.expected"
diff -u "$work/files.expected" "$work/files" || fail "the package holds other files than expected"
[[ "$(dpkg-deb -c "$deb" | awk '$1 ~ /^d/ { print $6 }')" == *$'\n./var/log/vorbaxen/'* ]] ||
  fail "the package does not ship /var/log/vorbaxen"
[ "$(dpkg-deb -f "$deb" Section)" = net ] || fail "section is not net"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no maintainer"
[ "$(dpkg-deb -f "$deb" Recommends)" = snmptrapd ] || fail "Recommends is not snmptrapd"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in acl adduser; do
  [[ ", $depends," == *", $needed,"* ]] || fail "Depends lacks $needed: $depends"
done

# Every shared library the packaged binary needs must come from a package
# that the package depends on.
owner_of() {
  # dpkg knows a library by the path its package ships, which on a merged /usr
  # may be the linker's path or the one with links resolved.
  local path owner
  for path in "$1" "$(readlink -f "$1")"; do
    owner=$(dpkg -S "$path" 2>/dev/null | sed -n '1s/:.*//p')
    if [ -n "$owner" ]; then echo "$owner"; return 0; fi
  done
  return 1
}
dpkg-deb -x "$deb" "$work/unpacked"
binary=$work/unpacked/usr/bin/vorbaxen
for library in $(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  path=$(ldconfig -p | awk -v lib="$library" '$1 == lib && !found { print $NF; found = 1 }')
  [ -n "$path" ] || fail "the binary needs $library, which this machine does not have"
  owner=$(owner_of "$path") || fail "no package owns $path"
  [[ ", $depends," == *", $owner "* || ", $depends," == *", $owner,"* ]] ||
    fail "the binary needs $library of $owner, but Depends is: $depends"
  echo "$library comes from $owner"
done
echo "Depends: $depends"
# The program reads the database with its own reader: neither the binary nor
# the package's dependencies name libmdb, or glib and PCRE2, which it drew in.
needed=$(readelf -d "$binary")
for library in libmdb libglib libpcre; do
  [[ "$needed" != *"[$library"* ]] || fail "the binary links $library"
  [[ "$depends" != *"$library"* ]] || fail "Depends names $library: $depends"
done

# Debian's hardening: position-independent, relro with immediate binding,
# fortified calls.
# (Each listing is read whole first: grep -q would end a pipe early, which
# pipefail takes for a failure.)
[[ "$(readelf -h "$binary")" =~ Type:\ *DYN ]] || fail "the binary is not position-independent"
[[ "$(readelf -l "$binary")" == *GNU_RELRO* ]] || fail "the binary has no relro segment"
[[ "$(readelf -d "$binary")" == *BIND_NOW* ]] || fail "the binary is not linked with bindnow"
[[ "$(readelf --dyn-syms -W "$binary")" =~ __[a-z_]+_chk@ ]] || fail "the binary calls no fortified function"

# A stand-in for the package that CPack made: same name, version 1.0.0, the
# program in /usr/bin and no maintainer scripts; its log lay beside the
# program.
mkdir -p "$work/old/DEBIAN" "$work/old/usr/bin"
cp "$binary" "$work/old/usr/bin/vorbaxen"
printf '%s\n' "Package: vorbaxen" "Version: 1.0.0" "Architecture: $arch" \
  "Maintainer: vorbaxen maintainers <vorbaxen@example.org>" \
  "Description: the package of an earlier release" >"$work/old/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/old" "$work/vorbaxen_1.0.0_$arch.deb" >/dev/null

echo "== a throwaway Debian 12 root from $mirror"
# The package's own dependencies (without versions or alternatives), what
# the trials use and what autopkgtest needs (apt-utils), installed when the
# root is made, so that the trials themselves fetch nothing.
runtime=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/[|(].*//; s/ //g' | grep -v '^$' | paste -sd,)
mmdebstrap --quiet --variant=apt --mode=root --format=tar \
  --include="$runtime,snmptrapd,iproute2,logrotate,man-db,mount,procps,apt-utils,systemd,snmptt,smitools" \
  bookworm "$work/root.tar" "$mirror" >"$work/mmdebstrap.out" 2>&1 ||
  { tail -n 30 "$work/mmdebstrap.out" >&2; fail "mmdebstrap"; }

# Unpacks a fresh root from the tarball into the directory and runs the
# command with /proc, /sys, /dev and a /tmp inside that root, in a mount
# namespace of its own: nothing is mounted on this machine's own view, and
# nothing stays mounted.
#   in_fresh_root TARBALL DIRECTORY COMMAND...
in_fresh_root() {
  local tarball=$1 root=$2
  shift 2
  mkdir "$root"
  tar -C "$root" -xf "$tarball"
  unshare --mount --propagation private -- /bin/sh -c '
    root=$1; shift
    # A mount point of its own, so that the trials can make mount namespaces
    # of their own inside it.
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs tmpfs "$root/tmp"
    exec "$@"
  ' sh "$root" "$@"
}

echo "== installing and trying the package in it"
mkdir -p "$work/trials/vorbaxen-test"
cp "$deb" "$work/vorbaxen_1.0.0_$arch.deb" scripts/package-test-root.sh "$work/trials/vorbaxen-test/"
mv "$work/trials" "$work/trials.files"
in_fresh_root "$work/root.tar" "$work/trials" /bin/sh -c '
  cp -a "$1/." "$2/" && exec chroot "$2" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    /bin/bash /vorbaxen-test/package-test-root.sh "$3" "$4" "$5"
' sh "$work/trials.files" "$work/trials" "/vorbaxen-test/$(basename "$deb")" \
  "/vorbaxen-test/vorbaxen_1.0.0_$arch.deb" "$release" || fail "the trials in the throwaway root"

echo "== autopkgtest (debian/tests) in a fresh throwaway root"
# autopkgtest's chroot runner, in a root of its own. Exit status 0 only when
# every test passed: 2 means one was skipped, 8 that there were none, and
# each counts as a failure here.
status=0
in_fresh_root "$work/root.tar" "$work/autopkgtest-root" autopkgtest --output-dir="$work/autopkgtest" "$deb" "$work/src/" \
  -- chroot "$work/autopkgtest-root" >"$work/autopkgtest.out" 2>&1 || status=$?
echo "autopkgtest's summary:"
cat "$work/autopkgtest/summary" 2>/dev/null || true
if [ "$status" -ne 0 ]; then
  tail -n 60 "$work/autopkgtest.out" >&2
  fail "autopkgtest ended with status $status"
fi
grep -Eq '^smoke +PASS' "$work/autopkgtest/summary" || fail "autopkgtest's smoke test did not pass: $(cat "$work/autopkgtest/summary")"

echo "== the event hook and the check's commands in Icinga 2 and Nagios 4, in a throwaway root of their own"
# Debian's icinga2 and nagios4 with what the package needs; their services are
# never started when the root is made (policy-rc.d), the trial starts the
# daemons itself, in a private network of the root's own.
mmdebstrap --quiet --variant=apt --mode=root --format=tar \
  --essential-hook='printf "#!/bin/sh\nexit 101\n" >"$1/usr/sbin/policy-rc.d" && chmod 0755 "$1/usr/sbin/policy-rc.d"' \
  --include="$runtime,icinga2,nagios4,snmptrapd,iproute2,procps" \
  bookworm "$work/monitors-root.tar" "$mirror" >"$work/mmdebstrap-monitors.out" 2>&1 ||
  { tail -n 30 "$work/mmdebstrap-monitors.out" >&2; fail "mmdebstrap of the monitors' root"; }
mkdir -p "$work/monitors.files/vorbaxen-test"
cp "$deb" scripts/package-test-monitors.sh "$work/monitors.files/vorbaxen-test/"
in_fresh_root "$work/monitors-root.tar" "$work/monitors" /bin/sh -c '
  cp -a "$1/." "$2/" && exec chroot "$2" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    unshare --net /bin/bash /vorbaxen-test/package-test-monitors.sh "$3"
' sh "$work/monitors.files" "$work/monitors" "/vorbaxen-test/$(basename "$deb")" || fail "the monitors' trials"

echo "== the package built with its tests in a plain chroot, as a downstream packager's 1.1.0-1"
# A build root as Debian's build daemons and many packagers have it: its root
# directory is not a mount point (no bind mount of itself), it is entered with
# plain chroot, and it has /proc, /sys and /dev, and its own /tmp on the same
# file system as the rest of it. The tests that need
# what such a root cannot give skip, each with its reason in the build log;
# every other test runs. The changelog gets a packager's entry with a Debian
# revision on top, which --version and the manual page must leave out.
build_depends=$(awk '/^Build-Depends:/ { on = 1; sub(/^Build-Depends:/, "") } on && /^[^ ]/ && !/^Build-Depends:/ { on = 0 } on' \
  debian/control | tr ',' '\n' | sed 's/[(<].*//; s/ //g; s/^debhelper-compat$/debhelper/' | grep -v '^$' | paste -sd,)
mmdebstrap --quiet --variant=apt --mode=root --format=tar --include="build-essential,dpkg-dev,$build_depends" \
  bookworm "$work/build-root.tar" "$mirror" >"$work/mmdebstrap-build.out" 2>&1 ||
  { tail -n 30 "$work/mmdebstrap-build.out" >&2; fail "mmdebstrap of the build root"; }
mkdir "$work/build-root"
tar -C "$work/build-root" -xf "$work/build-root.tar"
mkdir -p "$work/build-root/build"
copy_tree "$work/build-root/build/vorbaxen"
upstream_entry=$(cat "$work/build-root/build/vorbaxen/debian/changelog")
{
  printf 'vorbaxen (%s-1) unstable; urgency=medium\n\n  * A downstream build with a Debian revision.\n\n' "$release"
  printf ' -- vorbaxen maintainers <vorbaxen@example.org>  Mon, 04 Jan 2027 08:00:00 +0000\n\n%s\n' "$upstream_entry"
} >"$work/build-root/build/vorbaxen/debian/changelog"
status=0
unshare --mount --propagation private -- /bin/sh -c '
  root=$1
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --rbind /dev "$root/dev"
  exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 HOME=/root \
    DEB_BUILD_OPTIONS="parallel=$2" /bin/sh -c "cd /build/vorbaxen && dpkg-buildpackage -us -uc -b"
' sh "$work/build-root" "$(nproc)" >"$work/chroot-build.out" 2>&1 || status=$?
grep -E '^skipped: |tests passed|tests failed|The following tests did not run|\(Skipped\)$' "$work/chroot-build.out" || true
if [ "$status" -ne 0 ]; then
  tail -n 60 "$work/chroot-build.out" >&2
  fail "dpkg-buildpackage in the plain chroot ended with status $status"
fi
# Every test that ctest lists as skipped has its reason in the build log.
for skipped in $(sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\) (Skipped)$/\1/p' "$work/chroot-build.out"); do
  grep -q "^skipped: $skipped: ." "$work/chroot-build.out" ||
    fail "the build in the plain chroot skipped $skipped without saying why"
done
chroot_deb=$work/build-root/build/vorbaxen_$release-1_$arch.deb
[ -f "$chroot_deb" ] || fail "the build in the plain chroot made no $chroot_deb"
dpkg-deb -x "$chroot_deb" "$work/chroot-unpacked"
shown=$("$work/chroot-unpacked/usr/bin/vorbaxen" --version)
[ "$shown" = "vorbaxen $release" ] || fail "the $release-1 package's --version shows: $shown"
page_title=$(zcat "$work/chroot-unpacked/usr/share/man/man1/vorbaxen.1.gz" | grep '^\.TH ')
[ "$page_title" = ".TH VORBAXEN 1 2027-01-04 \"vorbaxen $release\" \"User Commands\"" ] ||
  fail "the $release-1 package's manual page has: $page_title"
echo "the $release-1 package shows \"$shown\"; its manual page: $page_title"

echo "== this machine is as it was"
host_state >"$work/host.after"
diff -u "$work/host.before" "$work/host.after" || fail "the test changed this machine's packages, users, groups, /etc or /var/log/vorbaxen"
echo "package-test: passed"
