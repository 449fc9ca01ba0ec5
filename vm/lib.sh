# Shared by vm/run and vm/soak (sourced): how a guest is booted under qemu
# and how its console log is judged. Every guest, whatever its
# architecture, gets its accelerator from vm_accel and is booted by vm_boot.

# vm_accel ARCH: sets vm_accel_opts to the accelerator and CPU options for a
# guest of ARCH (x86_64, aarch64): KVM when the host has the same
# architecture and a usable /dev/kvm, else emulation.
#
# Emulation is single-threaded: the guest keeps two virtual CPUs (the
# checks want real concurrency), but qemu runs them in turn on one host
# thread. With one thread per virtual CPU, a kernel patching its own code
# at boot (breakpoint first, then the new instruction) can have the other
# CPU execute the breakpoint before the patch is complete, which the 6.12
# kernel reports as an int3 oops and a panic in about one boot in twenty.
vm_accel() {
	local arch=$1 kvm=no
	if [ "$arch" = "$(uname -m)" ] && [ -w /dev/kvm ]; then
		case $arch in
		x86_64) grep -qwE 'vmx|svm' /proc/cpuinfo && kvm=yes ;;
		*) kvm=yes ;;
		esac
	fi
	if [ "$kvm" = yes ]; then
		vm_accel_opts=(-accel kvm -cpu host)
		return
	fi
	case $arch in
	# Without pointer authentication's architected algorithm, which TCG
	# computes slowly, the arm64 guest boots about four times faster.
	aarch64) vm_accel_opts=(-accel tcg,thread=single -cpu max,pauth-impdef=on) ;;
	*) vm_accel_opts=(-accel tcg,thread=single -cpu max) ;;
	esac
}

# The first line of a kernel's report of its own death or of a fault that
# may lead to it (x86 and arm64 wording).
vm_fault_re='Oops|Kernel panic|BUG:|kernel BUG at|general protection fault|Unable to handle kernel|Internal error:'

# vm_verdict NAME LOG RC [TIMEOUT]: judges a finished boot from its console
# log and qemu's exit status RC (124: killed by the timeout). Prints one
# line unless the checks passed and returns
#   0  the checks passed          1  a check failed
#   2  the kernel died first      3  no result within the timeout
#   4  the guest stopped without a result and without a fault
vm_verdict() {
	local name=$1 log=$2 rc=$3 timeout=${4:-?} line
	if grep -qa '^VMCHECK RESULT: PASS' "$log"; then
		return 0
	fi
	if grep -qa '^VMCHECK RESULT: FAIL' "$log"; then
		line=$(grep -am1 '^vmcheck: FAIL' "$log" | tr -d '\r' || true)
		echo "$name: a check FAILED: ${line:-(no failure line)}"
		return 1
	fi
	line=$(grep -a -m1 -E "$vm_fault_re" "$log" | tr -d '\r' || true)
	if [ -n "$line" ]; then
		echo "$name: the kernel DIED before the checks' result: $line"
		return 2
	fi
	if [ "$rc" = 124 ]; then
		echo "$name: NO RESULT within $timeout s"
		return 3
	fi
	echo "$name: the guest STOPPED without a result (qemu exit status $rc)"
	return 4
}

# vm_boot NAME ARCH LOG TIMEOUT QEMU-ARGS...: boots one guest with its
# serial console in LOG, bounded by TIMEOUT seconds, and judges it
# (vm_verdict's status). Prints the boot time, and after a failure the
# verdict and the last VM_LOG_TAIL (default 60) lines of the console log;
# lines start with $vm_me (default vm/run).
vm_boot() {
	local name=$1 arch=$2 log=$3 timeout=$4 start end rc=0 status=0 verdict
	local me=${vm_me:-vm/run} tail=${VM_LOG_TAIL:-60}
	shift 4
	local vm_accel_opts
	vm_accel "$arch"
	rm -f "$log"
	start=$(date +%s.%N)
	timeout -k 5 "$timeout" "qemu-system-$arch" "${vm_accel_opts[@]}" \
		-m 512 -smp 2 -nodefaults -display none -no-reboot \
		-serial "file:$log" "$@" || rc=$?
	end=$(date +%s.%N)
	touch "$log"
	echo "$me: $name: $(echo "$end - $start" | bc | cut -c1-5) s (${vm_accel_opts[1]})"
	verdict=$(vm_verdict "$name" "$log" "$rc" "$timeout") || status=$?
	if [ -n "${vm_red_reports+x}" ] && [ ${#vm_red_reports[@]} -gt 0 ]; then
		status=0
		verdict=$(vm_red_verdict "$name" "$log" "$verdict" "${vm_red_reports[@]}") || status=1
		echo "$me: $verdict"
		if [ "$status" = 0 ]; then
			return 0
		fi
		verdict="$name: the negative check failed"
	fi
	if [ "$status" != 0 ]; then
		echo "$me: $verdict"
		if [ "$tail" -gt 0 ]; then
			echo "$me: $name: the console log ($log) ends:"
			tail -n "$tail" "$log" | tr -d '\r' | sed 's/^/    /'
		fi
	fi
	return "$status"
}

# vm_red_verdict NAME LOG VERDICT REPORT...: judges the boot of a negative
# check, which must turn red: VERDICT is vm_verdict's line for it (empty
# when the checks passed), and each REPORT a line the kernel must have
# printed (a fixed string). Prints one line; returns 0 when the checks
# failed and the console log holds every report.
vm_red_verdict() {
	local name=$1 log=$2 verdict=$3 r first=
	shift 3
	case $verdict in
	"$name: a check FAILED: "*) ;;
	"")
		echo "$name: PASSED, but this boot must turn red"
		return 1
		;;
	*)
		echo "$verdict (this boot must turn red through its checks)"
		return 1
		;;
	esac
	for r in "$@"; do
		if ! grep -qaF -- "$r" "$log"; then
			echo "$name: red, but without the kernel's report '$r'"
			return 1
		fi
		[ -n "$first" ] || first=$(grep -aF -m1 -- "$r" "$log" | tr -d '\r')
	done
	echo "$name: red as it must be, with the kernel's report: ${first#*] }"
	return 0
}

# The guests a prepared output directory holds, one line each in
# OUTDIR/guests: NAME ARCH QEMU-ARGS..., shell-quoted.

# vm_guest_add OUTDIR NAME ARCH QEMU-ARGS...: registers a guest.
vm_guest_add() {
	local out=$1
	shift
	printf '%q ' "$@" >>"$out/guests"
	echo >>"$out/guests"
}

# vm_guest_add_red OUTDIR NAME REPORT...: makes the registered guest NAME a
# negative check: its boot passes only when its checks fail and its
# console log holds every REPORT (vm_red_verdict).
vm_guest_add_red() {
	local out=$1
	shift
	printf '%q ' "$@" >>"$out/red"
	echo >>"$out/red"
}

# vm_guest_names OUTDIR: the registered names, one a line.
vm_guest_names() {
	awk '{ print $1 }' "$1/guests"
}

# vm_guest_timeout OUTDIR NAME SECONDS: a guest that needs longer than
# VM_BOOT_TIMEOUT (a debug kernel) is bounded by SECONDS instead.
vm_guest_timeout() {
	echo "$2 $3" >>"$1/timeouts"
}

# vm_guest_bound OUTDIR NAME: the seconds a boot of the guest may take:
# VM_BOOT_TIMEOUT (default 120), or the guest's own bound when longer.
vm_guest_bound() {
	local timeout=${VM_BOOT_TIMEOUT:-120} own=0
	if [ -f "$1/timeouts" ]; then
		own=$(awk -v n="$2" '$1 == n { t = $2 } END { print t + 0 }' "$1/timeouts")
	fi
	if [ "$own" -gt "$timeout" ]; then echo "$own"; else echo "$timeout"; fi
}

# vm_guest_boot OUTDIR NAME LOG: boots a registered guest (vm_boot), bounded
# by vm_guest_bound's seconds.
vm_guest_boot() {
	local out=$1 name=$2 log=$3 line
	line=$(awk -v n="$name" '$1 == n' "$out/guests")
	if [ -z "$line" ]; then
		echo "${vm_me:-vm/run}: no guest $name in $out/guests" >&2
		return 1
	fi
	eval "set -- $line"
	local arch=$2
	shift 2
	# A negative check: the reports it must show (vm_guest_add_red).
	local vm_red_reports=()
	if [ -f "$out/red" ]; then
		line=$(awk -v n="$name" '$1 == n' "$out/red")
		if [ -n "$line" ]; then
			eval "vm_red_reports=($line)"
			vm_red_reports=("${vm_red_reports[@]:1}")
		fi
	fi
	vm_boot "$name" "$arch" "$log" "$(vm_guest_bound "$out" "$name")" "$@"
}
