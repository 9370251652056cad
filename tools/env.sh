# Sourced by the runners: the Wine environment of this project.
ARCLUME_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installers when a prefix is made.
export WINEDLLOVERRIDES="mscoree=;mshtml=;${WINEDLLOVERRIDES:-}"
export TZ=UTC

# Debian keeps the Wine helpers off PATH: name them by their real paths.
ARCLUME_WINESERVER=""
for w in /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver32 "$(command -v wineserver 2>/dev/null)"; do
  if [ -n "$w" ] && [ -x "$w" ]; then ARCLUME_WINESERVER="$w"; break; fi
done
export ARCLUME_WINESERVER

# A display answers (xdpyinfo when there is one, else its socket exists).
arclume_display_alive() {
  if command -v xdpyinfo >/dev/null 2>&1; then
    DISPLAY="$1" xdpyinfo >/dev/null 2>&1
  else
    [ -S "/tmp/.X11-unix/X${1#:}" ]
  fi
}

# Uses the display we have, or else an Xvfb of ours already running, or
# starts one. With "own", a run that needs a display for its whole length
# (the tests) starts an Xvfb of its own instead of sharing one: another run
# ending its server would otherwise break every window of this one. The
# server is started in a session of its own, so that ending the process
# group of whoever started it (ctest's time limit) does not end it, and its
# PID is left in ARCLUME_XVFB_PID for the caller to end.
arclume_ensure_display() {
  local own="${1:-}"
  if [ -n "${DISPLAY:-}" ] && arclume_display_alive "$DISPLAY"; then return 0; fi
  local n i
  # Numbers from 99 down: a shared machine may have many servers of its own.
  for n in $(seq 99 -1 40); do
    if arclume_display_alive ":$n"; then
      [ "$own" = own ] && continue
      export DISPLAY=":$n"
      return 0
    fi
    # A lock left by an X server that is gone (a machine restarted without
    # cleaning /tmp) would otherwise keep the number taken for good.
    if [ -e /tmp/.X$n-lock ]; then
      local pid
      pid="$(tr -dc '0-9' </tmp/.X$n-lock 2>/dev/null || true)"
      if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
        rm -f "/tmp/.X$n-lock" "/tmp/.X11-unix/X$n"
      fi
    fi
    if [ ! -e /tmp/.X$n-lock ]; then
      setsid Xvfb :$n -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
      local xpid=$!
      for i in $(seq 1 100); do
        if arclume_display_alive ":$n"; then
          export DISPLAY=":$n"
          [ "$own" = own ] && export ARCLUME_XVFB_PID=$xpid
          return 0
        fi
        kill -0 "$xpid" 2>/dev/null || break  # the number was taken meanwhile
        sleep 0.1
      done
    fi
  done
  echo "no X display could be started" >&2
  return 1
}
