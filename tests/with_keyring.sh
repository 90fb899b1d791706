#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked
# gnome-keyring, so tests use a real Secret Service and never the user's.
# PARCELWREN_PRIVATE_KEYRING_BUS names that session's bus: the benchmarks
# store secrets only while their bus is this one.
exec dbus-run-session -- sh -c '
  printf x | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  export PARCELWREN_PRIVATE_KEYRING_BUS="$DBUS_SESSION_BUS_ADDRESS"
  exec "$@"' sh "$@"
