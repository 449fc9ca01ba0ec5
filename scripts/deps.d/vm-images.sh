#!/usr/bin/env bash
# Kernel images for the real-kernel checks under qemu: Debian's 5.10 build
# (the board's kernel line, the same build as the installed 5.10 headers)
# and the 6.12 build whose headers memlink is compiled against. Fetched
# with apt-get download and unpacked under build/kernels/, never installed.
#
# Result: build/kernels/image-RELEASE/{vmlinuz,lib/modules/RELEASE/}.
set -euo pipefail

. "$(dirname "$0")/../deps-lib.sh"

# depmod and modinfo live in /usr/sbin, which an ordinary user's PATH lacks.
PATH=$PATH:/usr/sbin:/sbin

top=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
kernels=$top/build/kernels

fetch() { # package release
	local pkg=$1 release=$2 dest=$kernels/image-$2
	if [ -f "$dest/vmlinuz" ] && [ -f "$dest/lib/modules/$release/modules.dep" ]; then
		return 0
	fi
	echo "vm-images: fetching $pkg"
	rm -rf "$dest"
	mkdir -p "$dest/debs" "$dest/root"
	if ! (cd "$dest/debs" && apt-get download -q -o APT::Sandbox::User=root "$pkg"); then
		as_root apt-get update -qq
		(cd "$dest/debs" && apt-get download -q -o APT::Sandbox::User=root "$pkg")
	fi
	dpkg-deb -x "$dest"/debs/*.deb "$dest/root"
	rm -rf "$dest/debs"
	mkdir -p "$dest/lib/modules"
	mv "$dest/root/boot/vmlinuz-$release" "$dest/vmlinuz"
	mv "$dest/root/lib/modules/$release" "$dest/lib/modules/$release"
	rm -rf "$dest/root"
	# The package leaves the module index to its installation scripts.
	depmod -b "$dest" "$release"
}

fetch linux-image-5.10.0-32-amd64 5.10.0-32-amd64

if [ ! -f "$kernels/linux-6.12/VERSION" ]; then
	echo "vm-images: the 6.12 headers step has not run" >&2
	exit 1
fi
v612=$(cat "$kernels/linux-6.12/VERSION")
fetch "linux-image-$v612-amd64" "$v612-amd64"
