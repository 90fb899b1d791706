#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked
# gnome-keyring, so tests use a real Secret Service and never the user's.
exec dbus-run-session -- sh -c '
  printf x | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  exec "$@"' sh "$@"
