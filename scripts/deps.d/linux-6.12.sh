#!/usr/bin/env bash
# Kernel headers for memlink: the newest Debian 6.12 build of bookworm-security
# (the closest to the second computer's 6.6 kernel: one-argument
# class_create, the _unlocked dma-buf mapping calls). Fetched with
# apt-get download and unpacked under build/kernels/, never installed: the
# header packages would pull in the kernel image.
#
# Result: build/kernels/linux-6.12/kdir (the tree for make -C) and
# build/kernels/linux-6.12/VERSION (for example 6.12.121+deb12).
set -euo pipefail

. "$(dirname "$0")/../deps-lib.sh"

top=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
dest=$top/build/kernels/linux-6.12

newest() {
	apt-cache search --names-only '^linux-headers-6\.12\.[0-9]+\+deb12-amd64$' |
		awk '{ print $1 }' | sed 's/^linux-headers-//; s/-amd64$//' |
		sort -V | tail -n1
}

# Superseded versions leave the suite, so the version is looked up each time.
version=$(newest)
if [ -z "$version" ]; then
	as_root apt-get update -qq
	version=$(newest)
fi
if [ -z "$version" ]; then
	echo "linux-6.12: no linux-headers-6.12.*+deb12-amd64 package found" >&2
	exit 1
fi

if [ -f "$dest/VERSION" ] && [ "$(cat "$dest/VERSION")" = "$version" ] &&
	[ -f "$dest/kdir/Makefile" ]; then
	exit 0
fi

echo "linux-6.12: fetching headers $version"
rm -rf "$dest"
mkdir -p "$dest/debs" "$dest/root"
pkgs=("linux-headers-$version-amd64" "linux-headers-$version-common"
	"linux-kbuild-$version")
if ! (cd "$dest/debs" && apt-get download -q -o APT::Sandbox::User=root "${pkgs[@]}"); then
	# The package lists may be older than the suite.
	as_root apt-get update -qq
	(cd "$dest/debs" && apt-get download -q -o APT::Sandbox::User=root "${pkgs[@]}")
fi
for deb in "$dest"/debs/*.deb; do
	dpkg-deb -x "$deb" "$dest/root"
done
rm -rf "$dest/debs"

src=$dest/root/usr/src
# The arch tree's Makefile includes the common tree by its installed path;
# point it at the unpacked one (its scripts and tools links are relative).
sed -i "s|^include /usr/src/|include $src/|" "$src/linux-headers-$version-amd64/Makefile"
ln -sfn "root/usr/src/linux-headers-$version-amd64" "$dest/kdir"
echo "$version" >"$dest/VERSION"
