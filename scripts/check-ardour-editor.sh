#!/usr/bin/env bash
# Opens the plug-in's editor in a real host: Debian's Ardour 7.3 GUI on an X server of its own
# (Xvfb), "None (Dummy)" audio back end. For each module (VST3, VST2) a session with one track
# and Morvane2 inserted is made headless with ardour7-lua; the session is given Ardour's own
# record of an open plug-in window, so that Ardour opens the editor when it loads the session.
# Once Ardour's plug-in window holds the editor's child window, the screen is saved as a PNG.
# A manual check (Ardour is large, the result is a picture to look at): not part of the CI.
#   scripts/check-ardour-editor.sh [BUILD_DIR [OUT_DIR]]   (default build/, BUILD_DIR/ardour-editor)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
out=${2:-$dir/ardour-editor}

for tool in ardour ardour7-lua Xvfb xdotool xwininfo import; do
  command -v $tool >/dev/null || { echo "check-ardour-editor: $tool not found (packages ardour, xvfb, xdotool, x11-utils, imagemagick)" >&2; exit 1; }
done
scanners=$(dirname "$(dpkg -L ardour | grep '/ardour-vst3-scanner$' | head -n1)")
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$dir" -j 4 --target morvane2_vst3 morvane2_vst2 >/dev/null
bundle=$(cd "$dir" && pwd)/Morvane2.vst3
vst2=$(cd "$dir" && pwd)/vst2/Morvane2.so
mkdir -p "$out"
out=$(cd "$out" && pwd)

work=$(mktemp -d)
. scripts/desktop-hosts.sh
trap desktop_cleanup EXIT
start_x_server check-ardour-editor

cat >"$work/session.lua" <<'EOF'
io.stdout:setvbuf("no")
local function wait(n) for _ = 1, n do ARDOUR.LuaAPI.wait_for_process_callback(1, 1) end end
AudioEngine:set_backend("None (Dummy)", "", "")
assert(create_session(os.getenv("M2_SESSION"), "editor", 48000))
local t = Session:new_audio_track(2, 2, nil, 1, "Morvane2 track", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
wait(10)
local p = ARDOUR.LuaAPI.new_plugin(Session, "Morvane2", os.getenv("M2_FORMAT") == "VST3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LXVST, "")
assert(not p:isnil(), "Morvane2 not found")
t:add_processor_by_index(p, 0, nil, true)
wait(10)
-- Ardour names a processor's window "P-<route id>-<processor id>".
print("window P-" .. t:to_stateful():id():to_s() .. "-" .. p:to_stateful():id():to_s())
Session:save_state("", false, false, false, false, false)
print("saved")
close_session()
print("done")
EOF

fail=0
for format in VST3 VST2; do
  echo "== $format"
  # A home of Ardour's own per run: the GUI writes its settings (plug-in paths among them) back.
  home="$work/$format-home"
  export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
  export VST3_PATH="$(dirname "$bundle")" LXVST_PATH="$(dirname "$vst2")"
  mkdir -p "$XDG_CACHE_HOME"
  write_ardour_config "$XDG_CONFIG_HOME/ardour7"
  if [ $format = VST3 ]; then
    LD_LIBRARY_PATH="$scanners" "$scanners/ardour-vst3-scanner" -f "$bundle" >/dev/null 2>&1
  else
    LD_LIBRARY_PATH="$scanners" "$scanners/ardour-vst-scanner" -f "$vst2" >/dev/null 2>&1
  fi

  session="$work/$format-session"
  log="$work/$format-lua.log"
  # ardour7-lua 7.3 aborts now and then at teardown: the saved session is what counts.
  for attempt in 1 2 3; do
    rm -rf "$session"
    (M2_FORMAT=$format M2_SESSION="$session" timeout 120 ardour7-lua "$work/session.lua") >"$log" 2>&1 || true
    grep -q "^saved" "$log" && break
    echo "  (ardour7-lua stopped early, attempt $attempt)"
  done
  if ! grep -q "^saved" "$log"; then
    echo "  FAILED: no session"; tail -n 5 "$log" >&2; fail=1; continue
  fi
  window=$(sed -n 's/^window //p' "$log")
  # Ardour's record of the plug-in window, open, as the GUI saves it in the session.
  python3 - "$session/editor.ardour" "$window" <<'EOF'
import sys
path, name = sys.argv[1], sys.argv[2]
text = open(path).read()
ui = ('  <Extra>\n    <UI>\n      <Window name="%s" visible="1" x-off="250" y-off="150"'
      ' x-size="-1" y-size="-1"/>\n    </UI>\n  </Extra>\n</Session>' % name)
assert text.rstrip().endswith("</Session>") and "<Extra>" not in text
open(path, "w").write(text.rstrip()[:-len("</Session>")] + ui.lstrip() + "\n")
EOF

  setsid ardour -n -a "$session/editor.ardour" >"$work/$format-ardour.log" 2>&1 &
  host_pid=$!
  title="Morvane2 track: Morvane2"
  found=""
  for _ in $(seq 120); do
    found=$(xdotool search --onlyvisible --name "^$title" 2>/dev/null | head -n1) || true
    [ -n "$found" ] && break
    kill -0 "$host_pid" 2>/dev/null || break
    sleep 0.5
  done
  if [ -z "$found" ]; then
    echo "  FAILED: Ardour opened no plug-in window; windows:"
    xwininfo -root -tree | grep '"' | sed 's/^ */    /'
    tail -n 20 "$work/$format-ardour.log" | sed 's/^/    /'
    import -window root "$out/ardour-editor-$format-failed.png" || true
    stop_host; fail=1; continue
  fi
  sleep 3 # the editor's first frames
  tree=$(xwininfo -root -tree)
  echo "  Ardour's window: $(xdotool getwindowname "$found")"
  editor=$(grep '("Morvane2" "Morvane2")' <<<"$tree" | sed 's/^ *//') || true
  import -window root "$out/ardour-editor-$format.png"
  if [ -n "$editor" ]; then
    echo "  the editor inside it: $editor"
    echo "  screenshot: $out/ardour-editor-$format.png"
  else
    echo "  FAILED: no editor window inside Ardour's plug-in window"; fail=1
  fi
  stop_host
done
[ $fail -eq 0 ] && echo "check-ardour-editor: Ardour opened both modules' editors (look at the screenshots)" || { echo "check-ardour-editor: FAILED" >&2; exit 1; }
