#!/bin/sh
# Starts a private CUPS scheduler for the printer tests: its own ServerRoot,
# spool, socket and log under a fresh temporary folder, never the machine's
# own CUPS. Jobs end in the capture folder ($PRIVATE_CUPS_OUT) as job-N.bin
# with job-N.meta (title, options line, content type).
#
# Queues: Zebra_ZPL (raw), Label_Driver (sample Zebra driver with a media
# list), Office_A4 (sample LaserJet driver, the default destination).
# Backends: capture:<folder> writes the job; paperout:/ reports an empty roll
# and fails.
#
# Prints the export lines on standard output and writes them to
# $PRIVATE_CUPS_ROOT/env; stop the server with stop-private-cups.sh (or run
# the tests under with-private-cups.sh, which does both).
set -eu

# Always under /tmp, not $TMPDIR: the scheduler's helpers (driver compiler,
# backends) run as lp and must be able to pass through every parent folder,
# and a socket path must stay short.
ROOT=$(mktemp -d /tmp/pw-cups.XXXXXX)
chmod 0711 "$ROOT"
R=$ROOT/cups
PID=
cleanup_on_failure() {
  [ -n "$PID" ] && kill "$PID" 2>/dev/null
  rm -rf "$ROOT"
}
trap 'cleanup_on_failure' EXIT
mkdir -p "$R/etc" "$R/spool/tmp" "$R/cache" "$R/run" "$R/log" "$R/lib/backend" "$R/out"
for d in filter cgi-bin daemon driver notifier monitor; do ln -s "/usr/lib/cups/$d" "$R/lib/$d"; done
for b in /usr/lib/cups/backend/*; do ln -s "$b" "$R/lib/backend/"; done

cat > "$R/lib/backend/capture" <<'B'
#!/bin/sh
[ $# -eq 0 ] && { echo 'direct capture "Unknown" "Capture"'; exit 0; }
dir="${DEVICE_URI#capture:}"
printf 'title=%s\noptions=%s\ncontent_type=%s\n' "$3" "$5" "$CONTENT_TYPE" > "$dir/job-$1.meta.tmp"
if [ -n "${6:-}" ]; then cat "$6"; else cat; fi > "$dir/job-$1.bin"
mv "$dir/job-$1.meta.tmp" "$dir/job-$1.meta"
B
cat > "$R/lib/backend/paperout" <<'B'
#!/bin/sh
[ $# -eq 0 ] && { echo 'direct paperout "Unknown" "Paper out"'; exit 0; }
cat > /dev/null
echo 'STATE: +media-empty-error' >&2
exit 1
B
chmod 0700 "$R/lib/backend/capture" "$R/lib/backend/paperout"

cat > "$R/etc/cups-files.conf" <<C
ServerRoot $R/etc
RequestRoot $R/spool
TempDir $R/spool/tmp
CacheDir $R/cache
StateDir $R/run
ServerBin $R/lib
DataDir /usr/share/cups
ErrorLog $R/log/error_log
AccessLog $R/log/access_log
PageLog $R/log/page_log
Printcap $R/run/printcap
FatalErrors config
User lp
Group lp
SystemGroup root
C
cat > "$R/etc/cupsd.conf" <<C
Listen $R/run/cups.sock
Browsing No
WebInterface No
DefaultAuthType None
JobRetryInterval 1
<Location />
  Order allow,deny
  Allow from all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
C
chown -R root:lp "$R/spool"; chmod 0710 "$R/spool"; chmod 1770 "$R/spool/tmp"
# The capture backend runs as lp and writes here.
chown lp:lp "$R/out"

/usr/sbin/cupsd -f -c "$R/etc/cupsd.conf" -s "$R/etc/cups-files.conf" >"$R/log/stdout" 2>&1 </dev/null &
PID=$!
CUPS_SERVER=$R/run/cups.sock
export CUPS_SERVER

ready=no
for _ in $(seq 50); do
  if lpstat -r >/dev/null 2>&1; then ready=yes; break; fi
  kill -0 "$PID" 2>/dev/null || break
  sleep 0.1
done
if [ "$ready" != yes ]; then
  echo "private cupsd did not start:" >&2
  cat "$R/log/stdout" "$R/log/error_log" >&2 2>/dev/null || true
  exit 1
fi

# lpadmin warns that drivers are deprecated on every call; keep that in the
# log unless a call fails. On a busy machine the scheduler can answer lpstat
# and still refuse the next connection for a moment ("Bad file descriptor"),
# so a failed call is tried again a few times before the start counts as
# failed.
admin() {
  for attempt in 1 2 3 4 5 6; do
    "$@" 2>>"$R/log/admin" && return 0
    kill -0 "$PID" 2>/dev/null || break
    echo "(attempt $attempt failed, trying again)" >>"$R/log/admin"
    sleep 0.5
  done
  cat "$R/log/admin" >&2
  return 1
}
admin lpadmin -p Zebra_ZPL -E -v "capture:$R/out"
admin lpadmin -p Label_Driver -E -v "capture:$R/out" -m drv:///sample.drv/zebra.ppd
admin lpadmin -p Office_A4 -E -v "capture:$R/out" -m drv:///sample.drv/laserjet.ppd
admin lpadmin -d Office_A4

cat > "$ROOT/env" <<E
export CUPS_SERVER='$CUPS_SERVER'
export PRIVATE_CUPS_ROOT='$ROOT'
export PRIVATE_CUPS_PID='$PID'
export PRIVATE_CUPS_OUT='$R/out'
E
# With PRIVATE_CUPS_WATCH=<pid>, the server also goes when that process ends
# without stopping it (a test run killed on time-out).
if [ -n "${PRIVATE_CUPS_WATCH:-}" ]; then
  (
    while kill -0 "$PRIVATE_CUPS_WATCH" 2>/dev/null && kill -0 "$PID" 2>/dev/null; do sleep 1; done
    "$(dirname "$0")/stop-private-cups.sh" "$ROOT"
  ) </dev/null >/dev/null 2>&1 &
fi

trap - EXIT
cat "$ROOT/env"
