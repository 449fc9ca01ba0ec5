#!/usr/bin/env bash
# The programs for the board's architecture (build-arm64/, see cmake/README.md):
# the cross C++ compiler and user-mode qemu on the machine; the arm64
# terminfo library that termdesc's tests compare with, fetched through the
# private arm64 apt state of arm64.sh (which runs before this step) and
# unpacked, never installed, under build/arm64/sysroot/.
set -euo pipefail

. "$(dirname "$0")/../deps-lib.sh"

top=${1:-$(cd "$(dirname "$0")/../.." && pwd)}

# --- host packages ---
host_pkgs=(g++-aarch64-linux-gnu qemu-user-static)
install_missing programs-arm64 "${host_pkgs[@]}"

# --- arm64 terminfo library for the tests ---
sysroot=$top/build/arm64/sysroot
if [ -f "$sysroot/done" ]; then
	exit 0
fi
apt_dir=$top/build/kernels/arm64/apt
if [ ! -f "$apt_dir/updated" ]; then
	echo "programs-arm64: no private arm64 apt state (scripts/deps.d/arm64.sh)" >&2
	exit 1
fi
apt_opts=(-o "Dir::Etc=$apt_dir/etc" -o "Dir::State=$apt_dir/state"
	-o "Dir::State::status=$apt_dir/state/status" -o "Dir::Cache=$apt_dir/cache"
	-o APT::Architecture=arm64 -o APT::Architectures=arm64
	-o APT::Sandbox::User=root -o Debug::NoLocking=1)
echo "programs-arm64: fetching the arm64 terminfo library"
rm -rf "$sysroot"
mkdir -p "$sysroot"
debs=$(mktemp -d)
trap 'rm -rf "$debs"' EXIT
pkgs=(libncurses-dev libtinfo6)
if ! (cd "$debs" && apt-get -q "${apt_opts[@]}" download "${pkgs[@]}"); then
	apt-get -q "${apt_opts[@]}" update -qq
	(cd "$debs" && apt-get -q "${apt_opts[@]}" download "${pkgs[@]}")
fi
for deb in "$debs"/*.deb; do
	dpkg-deb -x "$deb" "$sysroot"
done
touch "$sysroot/done"
