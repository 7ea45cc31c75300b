#!/bin/bash
# Starts a private print scheduler for the printing tests, or stops it.
#
#   start-cups.sh [start] [FOLDER]   start; prints the path of the env file
#   start-cups.sh stop FOLDER        stop the scheduler started in FOLDER
#
# Everything the scheduler keeps (configuration, spool, logs, its socket) lives
# in FOLDER (a new folder under /tmp when none is given), so a scheduler that
# runs on the machine for other reasons is neither used nor disturbed: the
# private one listens on its own socket only, no network port. Its queue
# "klas-test", the default destination, has as its device a file that receives
# every job's bytes unchanged (the file is overwritten by each job); a second
# queue, "klas-reject", alike with a file of its own, is there for the tests
# that make a queue refuse jobs, so that they disturb no other test. The
# scheduler writes nothing to a file device of a queue without a driver, so
# the queues have a small driver whose only filter copies the job as it is.
#
# The env file holds KEY=VALUE lines for the tests:
#   CUPS_SERVER       the scheduler's socket (lp and lpstat reach it through this)
#   KLAS_CUPS_QUEUE   the default queue's name
#   KLAS_CUPS_OUTPUT  the file that receives each of its jobs
#   KLAS_CUPS_REJECT_QUEUE, KLAS_CUPS_REJECT_OUTPUT  the same for the second queue
#   KLAS_CUPS_PROGRAMS_QUEUE, KLAS_CUPS_PROGRAMS_OUTPUT  a third queue, for the
#                     end-to-end runs of the programs, so they share no file
#                     with the tests of the printer
#   KLAS_CUPS_REPORTS_QUEUE, KLAS_CUPS_REPORTS_OUTPUT  a fourth, for the reports
#                     klasdata prints
#   KLAS_CUPS_HELD_QUEUE  a fifth, stopped: it takes jobs and keeps them
#                     waiting, so that a test sees how the queue lists them
#                     (and cancels them)
# Needs root and the cups, cups-client and cups-bsd packages.
set -euo pipefail

readonly QUEUE=klas-test
readonly REJECT_QUEUE=klas-reject
readonly PROGRAMS_QUEUE=klas-programs
readonly REPORTS_QUEUE=klas-reports
readonly HELD_QUEUE=klas-held

die() {
  echo "start-cups.sh: $*" >&2
  exit 1
}

# The folder's scheduler process id, or nothing when it is not running.
running_pid() {
  local pid_file=$1/cupsd.pid pid
  [[ -f $pid_file ]] || return 0
  pid=$(<"$pid_file")
  if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null &&
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q -- "$1/etc/cupsd.conf"; then
    echo "$pid"
  fi
}

stop() {
  local folder pid
  folder=$(cd "$1" && pwd) || die "no folder $1"
  pid=$(running_pid "$folder")
  if [[ -n $pid ]]; then
    kill -TERM "$pid"
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid"; fi
  fi
  rm -f "$folder/cupsd.pid"
  # A socket that had to live under /tmp goes with its folder.
  local socket
  socket=$(sed -n 's/^CUPS_SERVER=//p' "$folder/cups.env" 2>/dev/null || true)
  if [[ $socket == /tmp/klas-cups-sock.*/cups.sock ]]; then
    rm -rf "$(dirname "$socket")"
  fi
}

write_config() {
  local folder=$1 socket=$2
  cat >"$folder/etc/cups-files.conf" <<CONF
ServerRoot $folder/etc
RequestRoot $folder/spool
TempDir $folder/spool/tmp
CacheDir $folder/cache
StateDir $folder/state
ErrorLog $folder/log/error_log
AccessLog $folder/log/access_log
PageLog $folder/log/page_log
Printcap $folder/state/printcap
FileDevice Yes
PeerCred root-only
SystemGroup root
User lp
Group lp
CONF
  cat >"$folder/etc/cupsd.conf" <<CONF
LogLevel info
Listen $socket
Browsing No
BrowseLocalProtocols none
WebInterface No
DefaultAuthType Basic
<Location />
  Order allow,deny
  Allow localhost
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
}

# The queue's driver: no page setup of its own, every job handed to the copy
# filter, which passes the bytes on unchanged: text pages and PDF reports.
write_driver() {
  local folder=$1
  cat >"$folder/bin/copy-job" <<'FILTER'
#!/bin/sh
# A print filter's arguments: job user title copies options [file].
exec cat ${6:+"$6"}
FILTER
  chmod 0755 "$folder/bin/copy-job"
  cat >"$folder/klas-test.ppd" <<PPD
*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "KLASTEST.PPD"
*Manufacturer: "KLAS"
*Product: "(KLAS test queue)"
*ModelName: "KLAS test queue"
*ShortNickName: "KLAS test queue"
*NickName: "KLAS test queue, job bytes unchanged"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsVersion: 2.4
*cupsFilter: "text/plain 0 $folder/bin/copy-job"
*cupsFilter: "application/octet-stream 0 $folder/bin/copy-job"
*cupsFilter: "application/pdf 0 $folder/bin/copy-job"
*OpenUI *PageSize: PickOne
*DefaultPageSize: A4
*PageSize A4/A4: ""
*CloseUI: *PageSize
*DefaultImageableArea: A4
*ImageableArea A4: "0 0 595 842"
*DefaultPaperDimension: A4
*PaperDimension A4: "595 842"
PPD
}

# Runs an administration command, showing its output only when it fails (the
# commands warn on every use that drivers are deprecated).
quietly() {
  local out
  if ! out=$("$@" 2>&1); then
    echo "$out" >&2
    die "failed: $*"
  fi
}

start() {
  [[ $(id -u) == 0 ]] || die "must run as root"
  command -v cupsd >/dev/null || die "cupsd not found (package cups)"
  command -v lpadmin >/dev/null || die "lpadmin not found (package cups-client)"
  local folder=${1:-}
  if [[ -z $folder ]]; then
    folder=$(mktemp -d /tmp/klas-cups.XXXXXX)
  fi
  mkdir -p "$folder"
  folder=$(cd "$folder" && pwd)
  [[ -z $(running_pid "$folder") ]] || stop "$folder"

  # A socket path must fit in 108 bytes; a long folder gets its socket under /tmp.
  local socket=$folder/cups.sock
  if ((${#socket} > 100)); then
    socket=$(mktemp -d /tmp/klas-cups-sock.XXXXXX)/cups.sock
  fi
  rm -f "$socket"

  local part
  for part in etc spool cache state log bin; do
    rm -rf "${folder:?}/$part"
  done
  mkdir -p "$folder/etc/ppd" "$folder/spool/tmp" "$folder/cache" "$folder/state" "$folder/log" \
    "$folder/bin"
  chmod 0755 "$folder" "$folder/etc" "$folder/etc/ppd" "$folder/cache" "$folder/state" \
    "$folder/log" "$folder/bin"
  chgrp lp "$folder/spool" "$folder/spool/tmp"
  chmod 0710 "$folder/spool"
  chmod 1770 "$folder/spool/tmp"
  write_config "$folder" "$socket"
  write_driver "$folder"
  # The filter runs as user lp, which must reach it and the spooled jobs.
  if command -v runuser >/dev/null && ! runuser -u lp -- test -x "$folder/bin/copy-job"; then
    die "user lp cannot reach $folder; choose a folder outside private homes (the default is under /tmp)"
  fi

  local output=$folder/jobs.out reject_output=$folder/rejected.out
  local programs_output=$folder/programs.out reports_output=$folder/reports.out
  : >"$output"
  : >"$reject_output"
  : >"$programs_output"
  : >"$reports_output"

  cupsd -f -c "$folder/etc/cupsd.conf" -s "$folder/etc/cups-files.conf" \
    </dev/null >"$folder/log/cupsd.out" 2>&1 &
  echo $! >"$folder/cupsd.pid"

  export CUPS_SERVER=$socket
  local up=
  for _ in $(seq 150); do
    if lpstat -r 2>/dev/null | grep -q "is running"; then
      up=yes
      break
    fi
    [[ -n $(running_pid "$folder") ]] || break
    sleep 0.1
  done
  if [[ -z $up ]]; then
    cat "$folder/log/cupsd.out" "$folder/log/error_log" >&2 2>/dev/null || true
    stop "$folder"
    die "the scheduler did not start"
  fi

  quietly lpadmin -p "$QUEUE" -E -v "file://$output" -P "$folder/klas-test.ppd"
  quietly lpadmin -p "$REJECT_QUEUE" -E -v "file://$reject_output" -P "$folder/klas-test.ppd"
  quietly lpadmin -p "$PROGRAMS_QUEUE" -E -v "file://$programs_output" -P "$folder/klas-test.ppd"
  quietly lpadmin -p "$REPORTS_QUEUE" -E -v "file://$reports_output" -P "$folder/klas-test.ppd"
  quietly lpadmin -p "$HELD_QUEUE" -E -v "file:///dev/null" -P "$folder/klas-test.ppd"
  quietly cupsdisable "$HELD_QUEUE"
  quietly lpadmin -d "$QUEUE"

  local env_file=$folder/cups.env
  cat >"$env_file" <<ENV
CUPS_SERVER=$socket
KLAS_CUPS_QUEUE=$QUEUE
KLAS_CUPS_OUTPUT=$output
KLAS_CUPS_REJECT_QUEUE=$REJECT_QUEUE
KLAS_CUPS_REJECT_OUTPUT=$reject_output
KLAS_CUPS_PROGRAMS_QUEUE=$PROGRAMS_QUEUE
KLAS_CUPS_PROGRAMS_OUTPUT=$programs_output
KLAS_CUPS_REPORTS_QUEUE=$REPORTS_QUEUE
KLAS_CUPS_REPORTS_OUTPUT=$reports_output
KLAS_CUPS_HELD_QUEUE=$HELD_QUEUE
ENV
  echo "$env_file"
}

case ${1:-start} in
  start) start "${2:-}" ;;
  stop)
    [[ -n ${2:-} ]] || die "usage: start-cups.sh stop FOLDER"
    stop "$2"
    ;;
  *) start "$1" ;;
esac
