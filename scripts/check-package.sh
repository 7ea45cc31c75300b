#!/usr/bin/env bash
# Builds the Debian package of KLAS as a user's build makes it (optimised,
# without the tests, warnings left as warnings) and under umask 077, as on a
# hardened machine: its folders and files must still get the modes Debian
# expects, which lintian checks below. Then checks the dependencies it
# declares and that apt could install them, has lintian check it against
# Debian's policy (any error or warning fails), unpacks it into a scratch root,
# and starts klas from there on a terminal (tmux) as a teacher would: the
# master menu and the KLAS> prompt must show, and KLASWORK must start from it.
#
#   scripts/check-package.sh [BUILD_FOLDER]     (build-release unless named)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
# How long one screen may take to come.
limit_seconds=20

scripts/install-packages.sh test
log=$(mktemp)
scratch=$(mktemp -d)
socket=$scratch/tmux
cleanup() {
  tmux -S "$socket" kill-server >/dev/null 2>&1 || true
  rm -rf "$scratch" "$log"
}
trap cleanup EXIT

fail() {
  echo "check-package: $*" >&2
  exit 1
}

if ! (umask 077 &&
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKLAS_TESTS=OFF &&
  cmake --build "$build" -j"$(nproc)" &&
  rm -f "$build"/klas_*.deb &&
  cd "$build" && cpack -G DEB) >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  fail "the package could not be built"
fi
debs=("$build"/klas_*.deb)
deb=${debs[0]}
[[ -f $deb ]] || fail "cpack made no klas_*.deb"

depends=$(dpkg-deb --field "$deb" Depends)
for wanted in cups-client libasound2 libansilove1 libtinfo6 libcairo2 libpango-1.0-0 \
  libpangocairo-1.0-0 fonts-dejavu-core; do
  [[ ", $depends," == *", $wanted"[\ ,]* ]] || fail "$deb does not depend on $wanted: $depends"
done
# apt can install it: every dependency is to be had (the lists are read once
# more when they are missing or old).
simulate() { apt-get install --simulate --no-install-recommends "$(realpath "$deb")" >"$log" 2>&1; }
if ! simulate; then
  env DEBIAN_FRONTEND=noninteractive apt-get update -qq >/dev/null 2>&1 || true
  simulate || { cat "$log" >&2; fail "apt would not install $deb"; }
fi

# Debian's policy: no error and no warning. lintian says it would rather not
# run as root; that line is not a finding.
if ! lintian --fail-on error,warning --info "$deb" >"$log" 2>&1; then
  grep -v '^running with root privileges' "$log" >&2
  fail "lintian finds errors or warnings in $deb"
fi

root=$scratch/root
dpkg-deb -x "$deb" "$root"
for file in usr/bin/klas usr/bin/KLASMENU usr/bin/KLASWORK usr/bin/KLASEXAM usr/bin/klasimg \
  usr/share/klas/MASTER.MEN usr/share/man/man1/klas.1.gz usr/share/doc/klas/copyright \
  usr/share/doc/klas/changelog.Debian.gz usr/lib/klas/klas-folder; do
  [[ -e $root/$file ]] || fail "$deb lacks /$file"
done

# Waits until the terminal shows `text`; fails after the limit.
screen() { tmux -S "$socket" capture-pane -p -t klas 2>/dev/null || true; }
wait_for() {
  local deadline=$((SECONDS + limit_seconds))
  until screen | grep -qF -- "$1"; do
    ((SECONDS < deadline)) || { screen >&2; fail "the terminal never showed \"$1\""; }
    sleep 0.2
  done
}
tmux -S "$socket" new-session -d -s klas -x 80 -y 25 \
  "env HOME=${scratch@Q}/home KLAS_SOUND=off ${root@Q}/usr/bin/klas; sleep $limit_seconds"
# A key typed during the introduction answers its last screen.
tmux -S "$socket" send-keys -t klas x
wait_for "KLAS  MASTER MENU"
wait_for "KLAS>"
tmux -S "$socket" send-keys -t klas klaswork Enter
wait_for "ASSIGNMENT SHEETS"
tmux -S "$socket" send-keys -t klas 3
wait_for "KLAS>"
[[ -f $scratch/home/KLAS/SCHOOL.MEN ]] || fail "klas made no teacher's folder with the screens"

# klasdata from the package makes a class report.
sample=$scratch/sample
mkdir -p "$sample"
(cd "$sample" && "$root/usr/bin/klasdata" import "$OLDPWD/docs/report-sample.csv" ASSIGN.REC &&
  "$root/usr/bin/klasdata" report ASSIGN.REC --class "CLASS 5" -o report.pdf) >"$log" 2>&1 ||
  { cat "$log" >&2; fail "klasdata from the package made no report"; }
[[ $(head -c 5 "$sample/report.pdf") == %PDF- ]] || fail "klasdata's report is not a PDF"
echo "$(basename "$deb") installs, and klas from it shows the master menu and starts KLASWORK;"
echo "its klasdata makes a class report."
