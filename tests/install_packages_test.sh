#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs packaging/install-debian-packages against stand-ins of dpkg-query,
# dpkg, apt-get and sudo, each case with its own installed packages and
# apt's plan, and checks what it asked apt-get to install, if anything.
#
#   install_packages_test.sh <installer> <scratch folder>
set -uo pipefail
installer=$1
scratch=$2
failures=0

# The stand-ins read the case's files in $FAKE: installed ("name:arch
# version" lines), foreign (dpkg's other architectures) and simulate (a
# script that prints apt's plan for the arguments it gets, or fails).
make_stand_ins() {
  local bin=$scratch/bin
  mkdir -p "$bin"
  cat >"$bin/dpkg-query" <<'EOF'
#!/usr/bin/env bash
name=${!#}
[[ $name == *:* ]] || name+=:amd64
version=$(awk -v n="$name" '$1 == n { print $2 }' "$FAKE/installed")
[[ -n $version ]] && echo -n "install ok installed $version"
EOF
  cat >"$bin/dpkg" <<'EOF'
#!/usr/bin/env bash
case $1 in
--print-architecture) echo amd64 ;;
--print-foreign-architectures) cat "$FAKE/foreign" ;;
*) echo "dpkg $*" >>"$FAKE/calls" ;;
esac
EOF
  cat >"$bin/apt-get" <<'EOF'
#!/usr/bin/env bash
if [[ $* == *" -s "* ]]; then
  exec bash "$FAKE/simulate" "$@"
fi
echo "apt-get $*" >>"$FAKE/calls"
EOF
  cat >"$bin/sudo" <<'EOF'
#!/usr/bin/env bash
shift
exec "$@"
EOF
  chmod +x "$bin"/*
}

# run_case <name> <expected status> <expected calls> <expected message part> <groups...>
run_case() {
  local name=$1 want_status=$2 want_calls=$3 want_message=$4
  shift 4
  local status=0
  PATH=$scratch/bin:$PATH "$installer" "$@" >"$FAKE/out" 2>&1 || status=$?
  local calls
  calls=$(grep -v ' update' "$FAKE/calls" 2>/dev/null)
  local message_seen=true
  [[ -z $want_message ]] || grep -qF -- "$want_message" "$FAKE/out" || message_seen=false
  if [[ $status != "$want_status" || $calls != "$want_calls" ]] || ! $message_seen; then
    echo "FAIL $name: status $status (want $want_status), calls:"
    echo "${calls:-  none}"
    echo "want:"
    echo "${want_calls:-  none}"
    echo "output:"
    cat "$FAKE/out"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

# new_case: the installed packages (stdin) and apt's plan (the argument).
new_case() {
  export FAKE=$scratch/case
  rm -rf "$FAKE"
  mkdir -p "$FAKE"
  cat >"$FAKE/installed"
  echo arm64 >"$FAKE/foreign"
  echo "$1" >"$FAKE/simulate"
}

rm -rf "$scratch"
mkdir -p "$scratch"
make_stand_ins
# The groups are the project's own: core and cross-arm.
core="cmake:amd64 1
libtbb-dev:amd64 2021.8.0-2
libseccomp-dev:amd64 2.5.4-1"
cross="g++-aarch64-linux-gnu:amd64 12
qemu-user:amd64 7.2
libseccomp-dev:arm64 2.5.4-1
libgtest-dev:arm64 1.12.1-0.2
dpkg-dev:amd64 1.21
file:amd64 5.44
libc6:amd64 2.36-9+deb12u14"
# apt's plan for libtbb-dev:arm64: the newest libc6:arm64, which upgrades
# the machine's own libc6, unless libc6:arm64 is asked for at its version.
newest_libc='
if [[ $* == *"libc6:arm64=2.36-9+deb12u14"* ]]; then
  echo "Inst libc6:arm64 (2.36-9+deb12u14 Debian:12/stable [arm64])"
else
  echo "Inst libc6 [2.36-9+deb12u14] (2.36-9+deb12u15 Debian-Security:12/stable-security [amd64])"
  echo "Inst libc6:arm64 (2.36-9+deb12u15 Debian-Security:12/stable-security [arm64])"
fi
echo "Inst libtbb-dev:arm64 (2021.8.0-2 Debian:12/stable [arm64])"'

new_case 'exit 1' <<<"$core"
run_case "nothing missing, nothing asked" 0 "" "" core

new_case 'exit 1' <<<"$core
$cross"
run_case "--check names what is missing" 1 "" \
  "missing Debian packages: libtbb-dev:arm64" --check cross-arm

new_case "$newest_libc" <<<"$cross"
run_case "foreign libraries held at the machine's versions" 0 \
  "apt-get install -y -qq --no-install-recommends libtbb-dev:arm64 libc6:arm64=2.36-9+deb12u14" \
  "installing: libtbb-dev:arm64" cross-arm

new_case "$newest_libc" <<<"$cross"
echo -n >"$FAKE/foreign"
run_case "an unknown architecture is added first" 0 \
  "dpkg --add-architecture arm64
apt-get install -y -qq --no-install-recommends libtbb-dev:arm64 libc6:arm64=2.36-9+deb12u14" \
  "adding the architecture arm64" cross-arm

new_case '
if [[ $* == *"libc6:arm64="* ]]; then
  echo "E: Version '"'"'2.36-9+deb12u14'"'"' for '"'"'libc6:arm64'"'"' was not found"
  exit 100
fi
echo "Inst libc6:arm64 (2.36-9+deb12u15 Debian-Security:12/stable-security [arm64])"' <<<"$cross"
run_case "a held version apt does not have stops the install" 1 "" \
  "E: Version '2.36-9+deb12u14' for 'libc6:arm64' was not found" cross-arm

new_case '
echo "Inst libc6 [2.36-9+deb12u14] (2.36-9+deb12u15 Debian-Security:12/stable-security [amd64])"
echo "Inst libc6:arm64 (2.36-9+deb12u14 Debian:12/stable [arm64])"
echo "Inst libtbb-dev:arm64 (2021.8.0-2 Debian:12/stable [arm64])"' <<<"$cross"
run_case "a twin that apt would still upgrade stops the install" 1 "" \
  "would upgrade the machine's own libc6" cross-arm

# A fresh machine's own packages may be older than what the missing ones
# need: apt upgrades them, as it would without the installer.
new_case '
echo "Inst libc6 [2.36-9+deb12u14] (2.36-9+deb12u15 Debian-Security:12/stable-security [amd64])"
echo "Inst libtbb12 (2021.8.0-2 Debian:12/stable [amd64])"' <<<"cmake:amd64 1
libc6:amd64 2.36-9+deb12u14"
echo -n >"$FAKE/foreign"
run_case "upgrades the machine's own packages need go ahead" 0 \
  "apt-get install -y -qq --no-install-recommends libtbb-dev libseccomp-dev" "installing:" core

((failures == 0))
