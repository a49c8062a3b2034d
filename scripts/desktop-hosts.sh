# Shared by the checks that run a desktop host (Ardour's GUI, Audacity): an X server of their
# own, a host started in a process group of its own and stopped with everything it started,
# and Ardour settings for the "None (Dummy)" back end. Sourced, after `work` names a scratch
# folder; the caller's EXIT trap runs desktop_cleanup.

xvfb_pid="" host_pid=""

# Stops the host started last (as `setsid HOST &`, host_pid=$!): its wrapper script and program.
stop_host() {
  [ -n "$host_pid" ] || return 0
  kill -TERM -- "-$host_pid" 2>/dev/null || true
  for _ in $(seq 20); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.5; done
  kill -KILL -- "-$host_pid" 2>/dev/null || true
  wait "$host_pid" 2>/dev/null || true
  host_pid=""
}

desktop_cleanup() {
  stop_host
  [ -n "$xvfb_pid" ] && { kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; }
  rm -rf "$work"
}

# An X server on the first free display from :90; DISPLAY names it.
start_x_server() { # name for messages
  local display=90
  while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
  Xvfb ":$display" -screen 0 1600x1000x24 -noreset >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$display"
  for _ in $(seq 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.2; done
  xwininfo -root >/dev/null 2>&1 || { echo "$1: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
}

# Ardour's settings in CONFIG_DIR (…/ardour7): no first-run wizard, the dummy back end shown and
# started at 48 kHz; further <Option> lines may follow as arguments.
write_ardour_config() { # CONFIG_DIR [OPTION_LINE...]
  local dir=$1
  shift
  mkdir -p "$dir"
  touch "$dir/.a7"
  {
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<Ardour>\n  <Config>\n'
    printf '    <Option name="hide-dummy-backend" value="0"/>\n    <Option name="try-autostart-engine" value="1"/>\n'
    for line in "$@"; do printf '    %s\n' "$line"; done
    cat <<'XML'
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="Silence" input-device="" output-device="" sample-rate="48000" buffer-size="1024" n-periods="0" input-latency="0" output-latency="0" lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="1 in, 1 out, Silence" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
XML
  } >"$dir/config"
}
