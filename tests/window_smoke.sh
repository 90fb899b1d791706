#!/usr/bin/env bash
# Smoke test of the real desktop window under Xvfb: the window opens with its
# title and size and cannot shrink below its minimum, the page loads from the
# embedded assets under the content security policy, commands and an event
# travel through the script-message bridge, navigation away is blocked, link
# clicks reach the system's URL handler only where they should, and
# "plugin:process|exit" ends the program with its code, and the settings dialog
# opens over the page (it is open in the screenshot); a failing setup step
# ends the start with code 1 before any page shows; the page's heartbeat is
# answered while a printer look-up, held by a CUPS scheduler that never
# answers, occupies the command thread. The test build of the
# program (parcelwren_window_smoke: the shipped program plus a driver,
# tests/window_smoke_driver.cpp) does the driving from inside when
# PARCELWREN_SMOKE_TEST names a report file, and writes the report plus a
# screenshot; this script checks them.
#
# Usage: tests/window_smoke.sh path/to/parcelwren_window_smoke [output-folder]
set -euo pipefail

bin=${1:?usage: window_smoke.sh path/to/parcelwren_window_smoke [output-folder]}
bin=$(realpath "$bin")
tmp=$(mktemp -d)
out=${2:-$tmp/out}
mkdir -p "$out"
trap 'rm -rf "$tmp"' EXIT

fail() {
  echo "window_smoke: FAIL: $*" >&2
  [ -f "$out/stderr.log" ] && { echo "--- program output ---" >&2; tail -40 "$out/stderr.log" >&2; }
  exit 1
}

export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache
export XDG_RUNTIME_DIR=$tmp/run TZ=Europe/Berlin
mkdir -p "$HOME" "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 0700 "$XDG_RUNTIME_DIR"
if locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then export LANG=de_DE.UTF-8; fi
unset DISPLAY WAYLAND_DISPLAY PARCELWREN_DEVTOOLS
# The program's background tasks (the relay registration among them) must not
# reach a server on the internet: its HTTP requests go to a proxy address
# where nothing listens, and fail at once.
export http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9
export all_proxy=http://127.0.0.1:9 ALL_PROXY=http://127.0.0.1:9 no_proxy=localhost,127.0.0.1,::1 NO_PROXY=localhost,127.0.0.1,::1

# The system's URL handler for https is a recorder, so that no browser starts
# and the test sees which addresses the window handed over.
opened=$tmp/opened.txt
: >"$opened"
cat >"$tmp/record-url" <<EOF
#!/bin/sh
printf '%s\n' "\$1" >>"$opened"
EOF
chmod +x "$tmp/record-url"
cat >"$XDG_DATA_HOME/applications/parcelwren-smoke-opener.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Smoke URL recorder
Exec=$tmp/record-url %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/ftp;
NoDisplay=true
EOF
cat >"$XDG_CONFIG_HOME/mimeapps.list" <<EOF
[Default Applications]
x-scheme-handler/http=parcelwren-smoke-opener.desktop
x-scheme-handler/https=parcelwren-smoke-opener.desktop
x-scheme-handler/ftp=parcelwren-smoke-opener.desktop
EOF

report=$out/report.json
rm -f "$report" "$report.png"
set +e
PARCELWREN_SMOKE=1 PARCELWREN_SMOKE_TEST=$report timeout 60 \
  xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- "$bin" >"$out/stderr.log" 2>&1
code=$?
set -e

[ -f "$report" ] || fail "no report written (exit code $code)"
python3 - "$report" "$opened" "$code" <<'PY' || fail "report check failed (report: $report)"
import json, os, struct, sys

report_path, opened_path, code = sys.argv[1], sys.argv[2], int(sys.argv[3])
r = json.load(open(report_path))
page = r.get("page", {})
problems = []

def expect(what, got, want):
    if got != want:
        problems.append(f"{what}: expected {want!r}, got {got!r}")

expect("error", r.get("error"), None)
expect("exit code (plugin:process|exit 3)", code, 3)
expect("title", r.get("title"), "PARCELWREN")
expect("window size", (r.get("width"), r.get("height")), (1280, 820))
expect("web view size", (r.get("view", {}).get("width"), r.get("view", {}).get("height")), (1280, 820))
expect("size after asking for 600x400", (r.get("after_shrink", {}).get("width"), r.get("after_shrink", {}).get("height")), (1024, 700))
expect("page address", page.get("href"), "parcelwren://localhost/index.html")
expect("bridge present", page.get("bridge"), True)
expect("version through the bridge", page.get("version"), {"ok": True, "value": "0.1.22"})
# The silent scheduler holds a printer look-up on the command thread; the
# heartbeat is answered beside it and names it.
beat = page.get("busyBeat") or {}
expect("heartbeat answered while a printer look-up is held", beat.get("ok"), True)
running = beat.get("value") if beat.get("ok") and isinstance(beat.get("value"), dict) else {}
if not str(running.get("command")).startswith("list_printer"):
    problems.append(f"heartbeat should name the held printer look-up: {beat!r}")
expect("the held look-up is not stuck", running.get("stuck"), False)
expect("the look-up fails once the scheduler is gone", page.get("lookup"), False)
expect("set_setting", page.get("set"), {"ok": True, "value": None})
expect("round trip of the setting", page.get("get"), {"ok": True, "value": "ü"})
missing = page.get("missingArg", {})
expect("missing argument rejected", missing.get("ok"), False)
if "key" not in str(missing.get("value")):
    problems.append(f"missing argument error should name the key: {missing!r}")
expect("unknown command", page.get("unknown"), {"ok": False, "value": "Befehl „no_such_command“ nicht gefunden"})
ev = page.get("event", {})
expect("event name", ev.get("event"), "smoke-event")
expect("event payload", ev.get("payload"), {"text": "Grüße"})
if not isinstance(ev.get("id"), int):
    problems.append(f"event id should be the listener's number: {ev!r}")
expect("event raised on a worker thread", page.get("workerEvent"), {"from": "pool"})
expect("inline script blocked by the policy", page.get("inlineScriptRan"), False)
expect("navigation away blocked", page.get("hrefAfterNavigation"), "parcelwren://localhost/index.html")
expect("page after link clicks", r.get("hrefAfterClicks"), "parcelwren://localhost/index.html")
if not page.get("fontsLoaded"):
    problems.append("no web font loaded from the embedded assets")
expect("onboarding wizard on a fresh installation", page.get("wizard"), True)
expect("sidebar rendered", page.get("sidebar"), True)
expect("settings dialog open", page.get("settingsDialog"), "Einstellungen")
expect("settings dialog on its first category", page.get("settingsHeading"), "eBay")
expect("cards of the first category", page.get("settingsCards"), ["eBay-Konto", "Abgleich & Push"])
if "KANÄLE" not in page.get("sidebarText", "").upper():
    problems.append(f"sidebar text not as expected: {page.get('sidebarText')!r}")

opened = sorted(l for l in open(opened_path).read().splitlines() if l)
expect("addresses handed to the system handler", opened,
       ["https://example.invalid/hilfe?thema=etiketten", "https://example.invalid/strg"])

png = report_path + ".png"
if not os.path.exists(png):
    problems.append("screenshot missing")
else:
    data = open(png, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        problems.append("screenshot is no PNG")
    else:
        w, h = struct.unpack(">II", data[16:24])
        expect("screenshot size", (w, h), (1280, 820))
        # A blank page compresses to a few kilobytes; the drawn shell does not.
        if len(data) < 15000:
            problems.append(f"screenshot suspiciously small ({len(data)} bytes): blank page?")

for p in problems:
    print("  -", p, file=sys.stderr)
sys.exit(1 if problems else 0)
PY

# A setup step that fails (the data folder is a file) ends the start with
# code 1 and its message, before any page is shown.
bad_report=$out/report-setup-failure.json
rm -f "$bad_report"
: >"$tmp/not-a-folder"
set +e
XDG_DATA_HOME=$tmp/not-a-folder PARCELWREN_SMOKE_TEST=$bad_report timeout 30 \
  xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- "$bin" >"$out/stderr-setup-failure.log" 2>&1
code=$?
set -e
[ "$code" -eq 1 ] || fail "failing setup step: expected exit code 1, got $code"
grep -q 'Start der Anwendung fehlgeschlagen: Datenbank konnte nicht geöffnet werden' "$out/stderr-setup-failure.log" ||
  fail "failing setup step: message missing (see $out/stderr-setup-failure.log)"
[ ! -e "$bad_report" ] || fail "failing setup step: the page was loaded anyway"

echo "window_smoke: ok (report $report, screenshot $report.png)"
