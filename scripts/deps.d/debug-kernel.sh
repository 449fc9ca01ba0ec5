#!/usr/bin/env bash
# The debug kernel of the arm64-debug-5.10 guest (vm/run-arm64): Debian's
# linux-source-5.10 of the 5.10.0-32 ABI, configured from arm64's defconfig
# and the fragment vm/arm64/debug/debug.config (lock proving, atomic-sleep
# checks, shared-interrupt checks, debug objects, kmemleak), cross-built
# with the bullseye compiler that scripts/deps.d/arm64.sh installs.
#
# The source package is fetched with apt-get download (it is for every
# architecture) and never installed. The build is kept in a cache outside
# the clone, keyed by the source package's version, the fragments, the
# recipe below and the compiler, so only the first run builds it:
#   ${MORLEK_KERNEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/morlek-kernels}
# (remove that directory to build again). The result is linked into
# build/kernels/arm64/debug-5.10/ (kdir: the built tree, for external
# modules; Image; lib/modules/RELEASE; RELEASE).
#
# usage: scripts/deps.d/debug-kernel.sh [TOP [VARIANT]]
#   VARIANT  debug (default, run by scripts/install-deps) or kasan (the same
#            kernel with generic KASAN, vm/arm64/debug/kasan.config too;
#            into build/kernels/arm64/debug-5.10-kasan/, for make vm-kasan)
# MORLEK_KERNEL_JOBS: parallel jobs of the build (default: the number of
# processors, at most 6).
set -euo pipefail

top=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
variant=${2:-debug}
src_pkg=linux-source-5.10
src_version=5.10.223-1 # the source of Debian's 5.10.0-32 kernels
# Raised whenever the way the kernel is built below changes (part of the
# cache key, with the source version, the fragments and the compiler).
recipe=2
cross=aarch64-linux-gnu-
cc=${cross}gcc-10
frag_dir=$top/vm/arm64/debug
case $variant in
debug)
	frags=("$frag_dir/debug.config")
	dest=$top/build/kernels/arm64/debug-5.10
	;;
kasan)
	frags=("$frag_dir/debug.config" "$frag_dir/kasan.config")
	dest=$top/build/kernels/arm64/debug-5.10-kasan
	;;
*)
	echo "debug-kernel: unknown variant $variant (debug or kasan)" >&2
	exit 2
	;;
esac

. "$(dirname "$0")/../deps-lib.sh"
say() { echo "debug-kernel: $*"; }

if ! command -v "$cc" >/dev/null; then
	echo "debug-kernel: $cc missing (scripts/deps.d/arm64.sh installs it)" >&2
	exit 1
fi

cache=${MORLEK_KERNEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/morlek-kernels}
key=$({
	echo "$src_pkg $src_version $variant $recipe"
	cat "${frags[@]}"
	"$cc" --version | head -n1
} | sha256sum | cut -c1-16)
build=$cache/debug-5.10/$variant-$src_version-$key

# Already linked to this build: nothing to do.
if [ -f "$build/done" ] && [ "$(cat "$dest/KEY" 2>/dev/null)" = "$key" ] &&
	[ -f "$dest/kdir/Module.symvers" ]; then
	exit 0
fi

mkdir -p "$cache/src" "$cache/debug-5.10"
# One build of a key at a time (several clones share the cache).
exec 9>"$build.lock"
flock 9

if [ ! -f "$build/done" ]; then
	deb=$cache/src/${src_pkg}_${src_version}_all.deb
	if [ ! -f "$deb" ]; then
		say "fetching $src_pkg $src_version"
		tmpd=$(mktemp -d "$cache/src/fetch.XXXXXX")
		if ! (cd "$tmpd" && apt-get download -q -o APT::Sandbox::User=root \
			"$src_pkg=$src_version"); then
			as_root apt-get update -qq
			(cd "$tmpd" && apt-get download -q -o APT::Sandbox::User=root \
				"$src_pkg=$src_version")
		fi
		mv "$tmpd"/*.deb "$deb"
		rm -rf "$tmpd"
	fi

	say "building the $variant kernel in $build (first run only; a few minutes)"
	start=$(date +%s)
	rm -rf "$build"
	mkdir -p "$build"
	dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/src/$src_pkg.tar.xz" |
		tar -xJ -C "$build"
	tree=$build/$src_pkg
	# v4l2-fwnode, which out-of-tree sensor drivers need, is only selected
	# by in-tree drivers: give it a prompt so the fragment can enable it.
	kc=$tree/drivers/media/v4l2-core/Kconfig
	sed -i '/^config V4L2_FWNODE$/{n;s/^\ttristate$/\ttristate "V4L2 fwnode endpoint parser, for modules outside the tree"/}' "$kc"
	if ! grep -q -A1 '^config V4L2_FWNODE$' "$kc" ||
		! grep -A1 '^config V4L2_FWNODE$' "$kc" | grep -q 'tristate "'; then
		echo "debug-kernel: could not add the V4L2_FWNODE prompt to $kc" >&2
		exit 1
	fi
	# Debian's top Makefile reads .kernelvariables: the compiler's name
	# carries its version, for this build and for external modules alike.
	printf 'override ARCH = arm64\nCC = $(CROSS_COMPILE)gcc-10\n' >"$tree/.kernelvariables"
	km() { make -C "$tree" -s ARCH=arm64 CROSS_COMPILE=$cross "$@"; }
	km defconfig
	# The qemu virt board alone: every platform that arm64's Kconfig offers
	# (its Kconfig.platforms, whatever they are in this source) off.
	platforms=$(sed -n 's/^config \(ARCH_[A-Z0-9_]*\)$/\1/p' "$tree/arch/arm64/Kconfig.platforms")
	for p in $platforms; do
		"$tree/scripts/config" --file "$tree/.config" --disable "$p"
	done
	"$tree/scripts/kconfig/merge_config.sh" -m -O "$tree" "$tree/.config" "${frags[@]}" \
		>"$build/merge.log" 2>&1
	km olddefconfig

	# Every value of the fragments must hold (a later fragment's value
	# replaces an earlier one's, as in the merge).
	bad=0
	declare -A want=()
	order=()
	while IFS= read -r line; do
		case $line in
		CONFIG_*=*) sym=${line%%=*} val=$line ;;
		"# CONFIG_"*" is not set")
			sym=${line#\# }
			sym=${sym%% *}
			val=
			;;
		*) continue ;;
		esac
		[ -n "${want[$sym]+set}" ] || order+=("$sym")
		want[$sym]=$val
	done < <(cat "${frags[@]}")
	for sym in "${order[@]}"; do
		got=$(grep -E "^$sym=" "$tree/.config" || true)
		if [ "$got" != "${want[$sym]}" ]; then
			echo "debug-kernel: $sym: the fragments want '${want[$sym]:-not set}', the configuration has '${got:-not set}'" >&2
			bad=1
		fi
	done
	for p in $platforms; do
		if grep -qE "^CONFIG_$p=y" "$tree/.config"; then
			echo "debug-kernel: the configuration still has the platform $p" >&2
			bad=1
		fi
	done
	# No media device driver: of the media options, only the frameworks.
	framework='MEDIA_SUPPORT|MEDIA_SUPPORT_FILTER|MEDIA_CAMERA_SUPPORT|MEDIA_CONTROLLER|VIDEO_DEV|VIDEO_V4L2|VIDEO_V4L2_I2C|VIDEO_V4L2_SUBDEV_API|V4L2_FWNODE'
	drivers=$(grep -E '^CONFIG_(MEDIA_|VIDEO_|V4L|DVB_|RC_|IR_|CEC_|RADIO_|SDR_|USB_VIDEO|USB_GSPCA|SOC_CAMERA|VIDEOBUF)[A-Z0-9_]*=[ym]' \
		"$tree/.config" | sed 's/^CONFIG_//; s/=.*//' | grep -vxE "$framework" || true)
	if [ -n "$drivers" ]; then
		echo "debug-kernel: the configuration builds media drivers or options beyond the frameworks:" \
			$drivers >&2
		bad=1
	fi
	if [ "$bad" != 0 ]; then
		echo "debug-kernel: refusing the configuration (fragments: ${frags[*]})" >&2
		exit 1
	fi

	jobs=${MORLEK_KERNEL_JOBS:-$(nproc)}
	[ "$jobs" -gt 6 ] && jobs=6
	km -j"$jobs" Image modules >"$build/build.log" 2>&1 || {
		tail -n 40 "$build/build.log" >&2
		exit 1
	}
	# What was built from the media tree: the frameworks' modules alone.
	others=$(cat "$tree/modules.order" "$tree/modules.builtin" |
		grep -E '^(drivers/media|drivers/staging/media)/' |
		grep -vE '^drivers/media/(mc|v4l2-core)/' || true)
	if [ -n "$others" ]; then
		echo "debug-kernel: media drivers were built:" $others >&2
		exit 1
	fi
	release=$(km kernelrelease)
	km INSTALL_MOD_PATH="$build/image" INSTALL_MOD_STRIP=1 DEPMOD=true modules_install
	rm -f "$build/image/lib/modules/$release"/{build,source}
	cp "$tree/arch/arm64/boot/Image" "$build/Image"
	echo "$release" >"$build/RELEASE"
	# What external modules need stays (the configuration, the generated
	# headers, the host programs of scripts/, Module.symvers); the objects
	# of the kernel itself go.
	find "$tree" -path "$tree/scripts" -prune -o \
		\( -name '*.o' -o -name '*.ko' -o -name '*.a' -o -name '.*.cmd' \) -type f -print0 |
		xargs -0 rm -f
	rm -f "$tree/vmlinux" "$tree/vmlinux.o"
	say "built $release in $(($(date +%s) - start)) s with $jobs jobs"
	touch "$build/done"
fi
# Builds of this variant that never finished (and that no run is making).
for old in "$cache/debug-5.10/$variant-"*; do
	case $old in *.lock | "$build") continue ;; esac
	[ -f "$old/done" ] && continue
	if flock -n "$old.lock" true; then
		rm -rf "$old" "$old.lock"
	fi
done

release=$(cat "$build/RELEASE")
rm -rf "$dest"
mkdir -p "$dest/lib/modules"
ln -sfn "$build/$src_pkg" "$dest/kdir"
ln -sfn "$build/Image" "$dest/Image"
cp -a "$build/image/lib/modules/$release" "$dest/lib/modules/"
export PATH=$PATH:/usr/sbin:/sbin
depmod -b "$dest" "$release"
echo "$release" >"$dest/RELEASE"
echo "$key" >"$dest/KEY"
