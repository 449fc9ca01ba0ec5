# The guest of the board's programs (arm64-progs-5.10); sourced by
# vm/run-arm64, whose variables (top, out, arm, r510, kdir510, cross) and
# helpers (stage, pack, add_modules, log) it uses. It builds the test-only
# I2C adapter vm/arm64/vmrail, stages the statically linked arm64 programs
# of the cross build with their data (vm/arm64/init-progs reads them), and
# sets progs_qemu to the guest's own qemu options: 4 GiB of RAM (so that
# the temperature monitor's 0xFFA50800 is in RAM), the board's tree with
# vm/arm64/progs.dtsi, and the monitor's words preset by qemu's loader.
#
# The programs come from the cross build (make programs-arm64), the
# expected termdesc output from the host build (make programs):
# MORLEK_BUILD_ARM64 and MORLEK_BUILD name other build directories.

progs_build=${MORLEK_BUILD_ARM64:-$top/build-arm64}
progs_native=${MORLEK_BUILD:-$top/build}
for prog in termdesc railwatch heatsmooth; do
	if [ ! -x "$progs_build/bin/$prog" ]; then
		echo "vm/run-arm64: $progs_build/bin/$prog is missing; run make programs-arm64" >&2
		exit 1
	fi
done
if [ ! -x "$progs_native/bin/termdesc" ]; then
	echo "vm/run-arm64: $progs_native/bin/termdesc is missing; run make programs" >&2
	exit 1
fi
# The guest has no C library: the programs must be static.
READELF=${cross}readelf "$top/scripts/board-libc-check" libc \
	"$progs_build"/bin/{termdesc,railwatch,heatsmooth} >/dev/null

rm -rf "$out/vmrail"
cp -r "$top/vm/arm64/vmrail" "$out/vmrail"
make -s -C "$kdir510" M="$out/vmrail" W=1 ARCH=arm64 CROSS_COMPILE=$cross modules

sp=$out/root-progs
stage "$sp" "$top/vm/arm64/init-progs"
mkdir -p "$sp/usr/bin" "$sp/etc/vmcheck/termdesc" "$sp/home/board/.terminfo" \
	"$sp/usr/share/terminfo"
cp "$progs_build"/bin/{termdesc,railwatch,heatsmooth} "$sp/usr/bin/"
add_modules "$sp" "$arm/image-$r510" "$r510" "$out/vmrail/vmrail.ko"
# i2c-dev is a module of the image that nothing of ours depends on.
i2cdev=kernel/drivers/i2c/i2c-dev.ko
mkdir -p "$sp/lib/modules/$r510/$(dirname "$i2cdev")"
cp "$arm/image-$r510/lib/modules/$r510/$i2cdev" "$sp/lib/modules/$r510/$i2cdev"
depmod -b "$sp" "$r510"

# The user database as a board's image has it: root's home holds a
# description of its own.
printf 'root:x:0:0:root:/home/board:/bin/sh\ndaemon:x:1:1:daemon:/usr/sbin:/bin/sh\n' \
	>"$sp/etc/passwd"
printf 'passwd: files systemd\ngroup: files systemd\n' >"$sp/etc/nsswitch.conf"
printf 'board-term|terminal of the board check,\n\tam, xenl, cols#132, lines#43, colors#8,\n\tbel=^G, cup=\\E[%%i%%p1%%d;%%p2%%dH, clear=\\E[H\\E[J, Sx=\\E[%%p1%%dx,\n' \
	>"$out/board-term.src"
tic -x -o "$sp/home/board/.terminfo" "$out/board-term.src"
# Descriptions of this machine's terminfo database, as compiled files.
found=0
for name in xterm-256color vt100 linux screen-256color; do
	for d in /usr/share/terminfo /lib/terminfo /etc/terminfo; do
		f=$d/${name:0:1}/$name
		if [ -f "$f" ]; then
			mkdir -p "$sp/usr/share/terminfo/${name:0:1}"
			cp -L "$f" "$sp/usr/share/terminfo/${name:0:1}/$name"
			found=$((found + 1))
			break
		fi
	done
done
if [ "$found" -lt 2 ]; then
	echo "vm/run-arm64: fewer than two of this machine's terminfo files found" >&2
	exit 1
fi
# The expected output: the host build on the same files, with the staging
# directory taken off the file names it prints.
cases=$sp/etc/vmcheck/termdesc/cases
: >"$cases"
i=0
for f in "$sp"/usr/share/terminfo/*/* "$sp"/home/board/.terminfo/*/*; do
	name=${f##*/}
	for x in "" "-x"; do
		i=$((i + 1))
		echo "$x -term $name" >>"$cases"
		env -i TERMINFO="${f%/*/*}" bash -c 'exec -a termdesc "$@"' - \
			"$progs_native/bin/termdesc" $x -term "$name" |
			sed "s|$sp/|/|g" >"$sp/etc/vmcheck/termdesc/$i.out"
	done
done

# The temperature monitor's block (1 KiB from 0xFFA50800): every word a
# pattern, the two averaging registers with their bits clear; after
# heatsmooth only those two words have changed.
perl -e '
	my ($bin, $after) = @ARGV;
	open(my $b, ">", $bin) or die "$bin: $!";
	open(my $a, ">", $after) or die "$after: $!";
	binmode $b;
	for my $i (0 .. 255) {
		my $v = (0x9E3779B9 * ($i + 1)) % 4294967296;
		my $w = $v;
		if ($i * 4 == 0x100) { $v = 0x12345678; $w = $v | 0x3000 }
		if ($i * 4 == 0x11C) { $v = 0xCAFEBA9D; $w = $v | 0x20 }
		print $b pack("V", $v);
		printf $a "0x%08X 0x%08X\n", 0xFFA50800 + 4 * $i, $w;
	}' "$out/regs-monitor.bin" "$sp/etc/vmcheck/monitor.after"
pack "$sp" "$out/initrd-progs.gz"

# The board's own tree with 4 GiB and our nodes.
rm -f "$out/virt-4g.dtb"
vm_accel aarch64
qemu-system-aarch64 "${vm_accel_opts[@]}" -M virt,dumpdtb="$out/virt-4g.dtb" \
	-m 4096 -smp 2 -nodefaults -display none >/dev/null 2>&1 || true
if [ ! -s "$out/virt-4g.dtb" ]; then
	echo "vm/run-arm64: qemu did not dump the virt board's tree" >&2
	exit 1
fi
{ dtc -q -I dtb -O dts "$out/virt-4g.dtb"; cat "$top/vm/arm64/progs.dtsi"; } |
	dtc -q -I dts -O dtb -o "$out/progs.dtb" -

progs_qemu=(-m 4096 -dtb "$out/progs.dtb"
	-device "loader,file=$out/regs-monitor.bin,addr=0xffa50800,force-raw=on")
