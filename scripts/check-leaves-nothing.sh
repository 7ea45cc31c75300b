#!/usr/bin/env bash
# Fails when the test suite leaves something of its own on the machine
# outside its temporary folders, or takes something away. Run `before` ahead
# of the suite and `after` once it has finished (its print scheduler stopped),
# with the same FOLDER, which keeps the listings:
#   check-leaves-nothing.sh before FOLDER
#   check-leaves-nothing.sh after FOLDER
# A listing holds every file and folder of /etc and /var, of the home folder
# to three levels (where programs keep their settings and caches:
# ~/.config/PROGRAM/FILE), and of /tmp's top level (the tests' temporary
# folders are made there and removed whole), each with its type, and a
# folder's mode too. `after` names every entry that appeared, went or changed
# its type or mode, but for those the lists below allow, each for the reason
# beside it, and fails if it named one.
set -euo pipefail
cd "$(dirname "$0")/.."
readonly repository=$PWD

die() {
  echo "check-leaves-nothing.sh: $*" >&2
  exit 2
}

# Folders whose contents change whatever the suite does, or when
# install-packages.sh installs what is missing; they are not listed.
readonly unlisted=(
  /var/log            # the logs of every service and of the package manager
  /var/lib/apt        # the package lists
  /var/cache/apt      # packages downloaded
  /var/lib/dpkg       # what is installed
  /var/cache/debconf  # the packages' settings
)

allowed=() reasons=()
# Lets entries matching `pattern` (a shell pattern: * matches across /)
# appear, go or change, for `reason`.
allow() {
  allowed+=("$1")
  reasons+=("$2")
}
# The test users (tests/support/real_users.h), made as root and kept.
for account in passwd group shadow gshadow; do
  allow "/etc/$account-" "useradd and usermod keep /etc/$account as it was before their change"
done
for account in subuid subgid; do
  allow "/etc/$account" "useradd gives each new user subordinate ids"
  allow "/etc/$account-" "useradd keeps /etc/$account as it was before its change"
done
allow /etc/.pwd.lock "useradd locks the files of users with it"

# Every file and folder the check looks at, one a line: the path, a tab, its
# type (find's letters) and for a folder its mode.
list() {
  local state=$1 prune=() path
  for path in "${unlisted[@]}" "$repository" "$state"; do
    prune+=(-path "$path" -o)
  done
  unset 'prune[-1]'
  local print=(\( "${prune[@]}" \) -prune -o -type d -printf '%p\td %m\n' -o -printf '%p\t%y\n')
  {
    find /etc /var -xdev "${print[@]}"
    if [[ -d ${HOME:-} && $HOME != / ]]; then
      find "$HOME" -xdev -maxdepth 3 "${print[@]}"
    fi
    find /tmp -mindepth 1 -maxdepth 1 "${print[@]}"
  } 2>/dev/null | LC_ALL=C sort -u
}

# The reason `path` may differ, or nothing.
reason_allowing() {
  local i
  for i in "${!allowed[@]}"; do
    # shellcheck disable=SC2053 # the allowed entry is a pattern
    if [[ $1 == ${allowed[i]} ]]; then
      echo "${reasons[i]}"
      return
    fi
  done
}

# What differs between the listings, one a line: new, gone or changed, a tab,
# the path, a tab, and its type (and mode) before and after.
differences() {
  awk -F '\t' '
    NR == FNR { before[$1] = $2; next }
    !($1 in before) { print "new\t" $1 "\t" $2; next }
    before[$1] != $2 { print "changed\t" $1 "\t" before[$1] " -> " $2 }
    { delete before[$1] }
    END { for (path in before) print "gone\t" path "\t" before[path] }
  ' "$1" "$2" | LC_ALL=C sort -t $'\t' -k2,2
}

after() {
  local state=$1
  [[ -f $state/before ]] || die "no listing in $state: run 'before' first"
  list "$state" >"$state/after"
  local left=0 what path types reason
  while IFS=$'\t' read -r what path types; do
    reason=$(reason_allowing "$path")
    if [[ -n $reason ]]; then
      printf 'allowed: %s %s (%s): %s\n' "$what" "$path" "$types" "$reason"
    else
      printf 'left behind: %s %s (%s)\n' "$what" "$path" "$types" >&2
      left=1
    fi
  done < <(differences "$state/before" "$state/after")
  if ((left)); then
    echo "check-leaves-nothing.sh: the test suite changed the machine outside its temporary" \
      "folders (see above; allowed entries are listed in scripts/check-leaves-nothing.sh)" >&2
    return 1
  fi
  echo "check-leaves-nothing.sh: the test suite left nothing behind"
}

[[ $# -eq 2 ]] || die "usage: check-leaves-nothing.sh before|after FOLDER"
[[ -d $2 ]] || die "no folder $2"
state=$(cd "$2" && pwd)
case $1 in
  before) list "$state" >"$state/before" ;;
  after) after "$state" ;;
  *) die "usage: check-leaves-nothing.sh before|after FOLDER" ;;
esac
