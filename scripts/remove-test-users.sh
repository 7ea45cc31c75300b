#!/usr/bin/env bash
# Removes the users and the group that the tests of shared folders make as
# root (tests/support/real_users.h), and the lock they are made under. What
# is not there is passed over, so it may run on any machine, any number of
# times; root is needed only when there is something to remove. Run it when
# no test runs: the next run as root makes them again.
set -euo pipefail
cd "$(dirname "$0")/.."

readonly users=(klas-teacher1 klas-teacher2 klas-outsider klas-latecomer)
readonly groups=(klas-staff)
readonly locks=(/run/lock/klas-test-users.lock /run/lock/klas-latecomer.lock)

die() {
  echo "remove-test-users.sh: $*" >&2
  exit 1
}

# A name the tests make that is not on the lists above would be left behind.
header=tests/support/real_users.h
while IFS= read -r name; do
  [[ " ${users[*]} ${groups[*]} ${locks[*]} " == *" $name "* ]] ||
    die "$header names $name, which this script does not know; add it to its lists"
done < <(sed -n 's/.*constexpr char k[A-Za-z]*\[\] = "\([^"]*\)".*/\1/p' "$header")

present_users=() present_groups=()
for user in "${users[@]}"; do
  if getent passwd "$user" >/dev/null; then present_users+=("$user"); fi
done
for group in "${groups[@]}"; do
  if getent group "$group" >/dev/null; then present_groups+=("$group"); fi
done
if ((${#present_users[@]} + ${#present_groups[@]} == 0)) && [[ ! -e ${locks[0]} && ! -e ${locks[1]} ]]; then
  exit 0
fi
[[ $(id -u) -eq 0 ]] || die "must run as root to remove ${present_users[*]} ${present_groups[*]}"

# The users first: a group still some user's own could not go.
for user in "${present_users[@]}"; do
  userdel "$user"
  echo "removed user $user"
done
for group in "${present_groups[@]}"; do
  groupdel "$group"
  echo "removed group $group"
done
rm -f "${locks[@]}"
