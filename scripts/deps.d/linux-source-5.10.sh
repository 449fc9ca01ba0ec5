#!/usr/bin/env bash
# Debian bullseye's linux-source-5.10 (the source of the board's -32 ABI
# kernels), fetched with apt-get download and never installed. Of it, this
# step unpacks only the kernel's style checker and the two data files it
# reads, for scripts/checkpatch.
#
# Result: build/kernels/linux-source-5.10/linux-source-5.10_VERSION_all.deb
# and build/kernels/linux-source-5.10/checkpatch/{checkpatch.pl,
# spelling.txt,const_structs.checkpatch}.
set -euo pipefail

. "$(dirname "$0")/../deps-lib.sh"

top=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
dest=$top/build/kernels/linux-source-5.10
files=(checkpatch.pl spelling.txt const_structs.checkpatch)

done_all=yes
for f in "${files[@]}"; do
	[ -f "$dest/checkpatch/$f" ] || done_all=
done
[ -n "$done_all" ] && exit 0

mkdir -p "$dest"
if ! ls "$dest"/linux-source-5.10_*_all.deb >/dev/null 2>&1; then
	echo "linux-source-5.10: fetching the package"
	if ! (cd "$dest" && apt-get download -q -o APT::Sandbox::User=root linux-source-5.10); then
		as_root apt-get update -qq
		(cd "$dest" && apt-get download -q -o APT::Sandbox::User=root linux-source-5.10)
	fi
fi
deb=$(ls "$dest"/linux-source-5.10_*_all.deb | sort -V | tail -n1)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/src/linux-source-5.10.tar.xz |
	tar -xJ -C "$tmp" "${files[@]/#/linux-source-5.10/scripts/}"
mkdir -p "$dest/checkpatch"
for f in "${files[@]}"; do
	mv "$tmp/linux-source-5.10/scripts/$f" "$dest/checkpatch/$f"
done
