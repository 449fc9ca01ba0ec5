#!/usr/bin/env bash
# The board's architecture: what the arm64 module builds and the arm64
# real-kernel checks need.
#
# On the machine itself (installed): the cross compilers that Debian's arm64
# headers ask for (gcc-10-aarch64-linux-gnu of bullseye for 5.10,
# gcc-12-aarch64-linux-gnu for 6.12), the arm64 C library for static guest
# programs, qemu-system-aarch64.
#
# Fetched, never installed: arm64 packages are downloaded through a private
# apt state directory (a copy of the machine's own Debian source stanzas,
# with arm64 as the only architecture), so the machine gets no foreign
# architecture, and unpacked with dpkg-deb under build/kernels/arm64/:
#   linux-5.10/kdir     Debian's linux-headers-5.10.0-32-arm64, whose
#                       scripts and tools point at the machine's own
#                       linux-kbuild-5.10 (the common headers are the
#                       installed linux-headers-5.10.0-32-common)
#   linux-6.12/kdir     the arm64 6.12 headers of bookworm-security, same
#                       version as the x86-64 ones memlink is built against,
#                       with the x86-64 linux-kbuild of that version
#   image-RELEASE/      vmlinuz and lib/modules/RELEASE of both kernels
#   userland/           busybox-static and v4l-utils (v4l2-compliance,
#                       media-ctl) of bookworm with the libraries they need
set -euo pipefail
export PATH=$PATH:/usr/sbin:/sbin	# depmod

. "$(dirname "$0")/../deps-lib.sh"

top=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
dest=$top/build/kernels/arm64
r510=5.10.0-32-arm64

# --- host packages ---
host_pkgs=(gcc-10-aarch64-linux-gnu gcc-12-aarch64-linux-gnu libc6-dev-arm64-cross
	qemu-system-arm)
install_missing arm64 "${host_pkgs[@]}"

# --- private arm64 apt ---
apt_dir=$dest/apt
apt_opts=(-o "Dir::Etc=$apt_dir/etc" -o "Dir::State=$apt_dir/state"
	-o "Dir::State::status=$apt_dir/state/status" -o "Dir::Cache=$apt_dir/cache"
	-o APT::Architecture=arm64 -o APT::Architectures=arm64
	-o APT::Sandbox::User=root -o Debug::NoLocking=1)
papt() { apt-get -q "${apt_opts[@]}" "$@"; }
papt_cache() { apt-cache "${apt_opts[@]}" "$@"; }

setup_apt() {
	mkdir -p "$apt_dir"/etc/{sources.list.d,preferences.d,apt.conf.d,trusted.gpg.d} \
		"$apt_dir"/state/lists/partial "$apt_dir"/cache/archives/partial
	: >"$apt_dir/state/status"
	# The machine's own stanzas, as they are (the 5.10 suite is among them
	# once install-deps has added it).
	rm -f "$apt_dir"/etc/sources.list "$apt_dir"/etc/sources.list.d/*
	local f
	for f in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list; do
		[ -e "$f" ] && cp "$f" "$apt_dir/etc/sources.list.d/"
	done
	if [ -e /etc/apt/sources.list ]; then
		cp /etc/apt/sources.list "$apt_dir/etc/sources.list"
	fi
	for f in /etc/apt/trusted.gpg.d/*; do
		[ -e "$f" ] && cp "$f" "$apt_dir/etc/trusted.gpg.d/"
	done
	papt update -qq
	touch "$apt_dir/updated"
}

# fetch_debs DIR PKG...: download the arm64 packages and unpack them in DIR.
fetch_debs() {
	local root=$1 debs
	shift
	debs=$(mktemp -d)
	if ! (cd "$debs" && papt download "$@"); then
		setup_apt
		(cd "$debs" && papt download "$@")
	fi
	local deb
	for deb in "$debs"/*.deb; do
		dpkg-deb -x "$deb" "$root"
	done
	rm -rf "$debs"
}

[ -f "$apt_dir/updated" ] || setup_apt

newest612() {
	papt_cache search --names-only '^linux-headers-6\.12\.[0-9]+\+deb12-arm64$' |
		awk '{ print $1 }' | sed 's/^linux-headers-//; s/-arm64$//' |
		sort -V | tail -n1
}
# Memlink's x86-64 headers fix the version when they are there.
if [ -f "$top/build/kernels/linux-6.12/VERSION" ]; then
	v612=$(cat "$top/build/kernels/linux-6.12/VERSION")
else
	v612=$(newest612)
	if [ -z "$v612" ]; then
		setup_apt
		v612=$(newest612)
	fi
fi
if [ -z "$v612" ]; then
	echo "arm64: no linux-headers-6.12.*+deb12-arm64 package found" >&2
	exit 1
fi
r612=$v612-arm64

# --- 5.10 headers ---
h510=$dest/linux-5.10
if [ ! -f "$h510/kdir/Makefile" ]; then
	echo "arm64: fetching linux-headers-$r510"
	rm -rf "$h510"
	mkdir -p "$h510/root"
	fetch_debs "$h510/root" "linux-headers-$r510"
	src=$h510/root/usr/src/linux-headers-$r510
	# scripts and tools: the machine's own (x86-64) kbuild programs.
	ln -sfn /usr/lib/linux-kbuild-5.10/scripts "$src/scripts"
	ln -sfn /usr/lib/linux-kbuild-5.10/tools "$src/tools"
	ln -sfn "root/usr/src/linux-headers-$r510" "$h510/kdir"
fi

# --- 6.12 headers ---
h612=$dest/linux-6.12
if [ ! -f "$h612/VERSION" ] || [ "$(cat "$h612/VERSION")" != "$v612" ] ||
	[ ! -f "$h612/kdir/Makefile" ]; then
	echo "arm64: fetching linux-headers-$r612"
	rm -rf "$h612"
	mkdir -p "$h612/root" "$h612/debs"
	fetch_debs "$h612/root" "linux-headers-$r612" "linux-headers-$v612-common"
	# The kbuild programs run on this machine: the x86-64 package.
	if ! (cd "$h612/debs" && apt-get download -q -o APT::Sandbox::User=root \
		"linux-kbuild-$v612"); then
		as_root apt-get update -qq
		(cd "$h612/debs" && apt-get download -q -o APT::Sandbox::User=root \
			"linux-kbuild-$v612")
	fi
	dpkg-deb -x "$h612"/debs/*.deb "$h612/root"
	rm -rf "$h612/debs"
	src=$h612/root/usr/src
	sed -i "s|^include /usr/src/|include $src/|" "$src/linux-headers-$r612/Makefile"
	ln -sfn "root/usr/src/linux-headers-$r612" "$h612/kdir"
	echo "$v612" >"$h612/VERSION"
fi

# --- kernel images ---
image() { # package release
	local pkg=$1 release=$2 d=$dest/image-$2
	if [ -f "$d/vmlinuz" ] && [ -f "$d/lib/modules/$release/modules.dep" ]; then
		return 0
	fi
	echo "arm64: fetching $pkg"
	rm -rf "$d"
	mkdir -p "$d/root" "$d/lib/modules"
	fetch_debs "$d/root" "$pkg"
	mv "$d/root/boot/vmlinuz-$release" "$d/vmlinuz"
	mv "$d/root/lib/modules/$release" "$d/lib/modules/$release"
	rm -rf "$d/root"
	depmod -b "$d" "$release"
}
image "linux-image-$r510-unsigned" "$r510"
image "linux-image-$r612-unsigned" "$r612"

# --- user space for the guest ---
user=$dest/userland
want=(busybox-static v4l-utils)
if [ ! -f "$user/done" ]; then
	echo "arm64: fetching ${want[*]} and their libraries"
	rm -rf "$user"
	mkdir -p "$user/root"
	# Everything they depend on, resolved against an empty system.
	closure=()
	resolve() {
		papt -s install --no-install-recommends "${want[@]}" 2>/dev/null |
			awk '/^Inst / { print $2 }'
	}
	mapfile -t closure < <(resolve)
	if [ ${#closure[@]} -eq 0 ]; then
		setup_apt
		mapfile -t closure < <(resolve)
	fi
	if [ ${#closure[@]} -eq 0 ]; then
		echo "arm64: cannot resolve ${want[*]} for arm64" >&2
		exit 1
	fi
	fetch_debs "$user/root" "${closure[@]}"
	touch "$user/done"
fi
echo "$r612" >"$dest/RELEASE-6.12"
