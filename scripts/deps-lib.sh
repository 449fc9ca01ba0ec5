# Shared by scripts/install-deps and the steps in scripts/deps.d/ (sourced,
# not run): running as root or through sudo, and installing the Debian
# packages a step needs when any is missing.

as_root() {
	if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# install_missing LABEL PACKAGE...: installs those of the packages that are
# not installed yet, refreshing apt's lists once if the first try fails.
install_missing() {
	local label=$1 p missing=()
	shift
	for p in "$@"; do
		if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
			missing+=("$p")
		fi
	done
	[ ${#missing[@]} -gt 0 ] || return 0
	echo "$label: installing ${missing[*]}"
	if ! as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
		--no-install-recommends "${missing[@]}"; then
		as_root apt-get update -qq
		as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
			--no-install-recommends "${missing[@]}"
	fi
}
