#!/usr/bin/env bash
# Shows in a real host that the plug-in's latency is compensated: Debian's Ardour 7.3, run
# headless through its Lua session runner on the "None (Dummy)" back end, no editor open.
# For each module (VST3, VST2) and each way of adding latency (OS Mode 2x set as a parameter,
# LookAhead 10 ms set through the saved state), a take of the back end's impulse generator is
# played on two tracks sharing one playlist, one plain and one through Morvane2, routed to the
# left and the right of the master bus; the export must hold the impulses at the same
# positions in both channels. A manual check (Ardour is large): not part of the CI.
#   scripts/check-ardour-latency.sh [BUILD_DIR]    (default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}

command -v ardour7-lua >/dev/null || { echo "check-ardour-latency: ardour7-lua not found (package ardour)" >&2; exit 1; }
scanners=$(dirname "$(dpkg -L ardour | grep '/ardour-vst3-scanner$' | head -n1)")
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$dir" -j 4 --target morvane2_vst3 morvane2_vst2 >/dev/null
bundle=$(cd "$dir" && pwd)/Morvane2.vst3
vst2=$(cd "$dir" && pwd)/vst2/Morvane2.so

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_CACHE_HOME="$work/home/cache"
export VST3_PATH="$(dirname "$bundle")" LXVST_PATH="$(dirname "$vst2")"
mkdir -p "$XDG_CONFIG_HOME/ardour7/export"
# Ardour reads the scanners' cache; the scanners need Ardour's libraries.
LD_LIBRARY_PATH="$scanners" "$scanners/ardour-vst3-scanner" -f "$bundle" >/dev/null 2>&1
LD_LIBRARY_PATH="$scanners" "$scanners/ardour-vst-scanner" -f "$vst2" >/dev/null 2>&1

# Export as 32-bit float WAV at the session rate, nothing added or trimmed.
preset_id=6d2f1e0a-4b1c-4a8e-9a51-6c0b2a7e1f11
cat >"$XDG_CONFIG_HOME/ardour7/export/morvane2-check.preset" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="$preset_id" name="morvane2-check">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="0"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="1"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
EOF

cat >"$work/session.lua" <<'EOF'
io.stdout:setvbuf("no")
local format, case, stage, sessdir = os.getenv("M2_FORMAT"), os.getenv("M2_CASE"), os.getenv("M2_STAGE"), os.getenv("M2_SESSION")
local rate = 48000
local be = AudioEngine:set_backend("None (Dummy)", "", "")
be:set_device_name("Impulses")
local noGroup = PBD.GroupControlDisposition.NoGroup

local function wait(n) for _ = 1, n do ARDOUR.LuaAPI.wait_for_process_callback(1, 1) end end
local function track(name)
  for r in Session:get_routes():iter() do if r:name() == name then return r:to_track() end end
end
local function plugin(t)
  for i = 0, 8 do
    local p = t:nth_plugin(i)
    if p:isnil() then break end
    if p:display_name() == "Morvane2" then return p end
  end
end
-- Ardour learns a VST3 plug-in's latency change when the plug-in asks for a restart from the
-- UI thread; a session save (as the GUI's autosave does) is such a moment.
local function settle(p)
  for i = 1, 40 do
    wait(1)
    if p:to_insert():signal_latency() > 0 then break end
    if i % 4 == 0 then Session:save_state("", false, false, false, false, false) end
  end
  wait(10)
  print("ardour-latency " .. p:to_insert():signal_latency())
end
local function export()
  local e = Session:simple_export()
  e:set_folder(sessdir .. "/out")
  e:set_name("check")
  e:set_range(0, 2 * rate)
  e:set_preset(os.getenv("M2_PRESET"))
  print("export " .. tostring(e:run_export()))
end

if stage == "record" then
  assert(create_session(sessdir, "check", rate))
  for _, name in ipairs({"plain", "plugin"}) do
    Session:new_audio_track(2, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
  end
  wait(10) -- auto-connection comes later; wire the tracks once it is done
  local plain, fx = track("plain"), track("plugin")
  local master = Session:master_out():input()
  for i, t in ipairs({plain, fx}) do
    t:input():disconnect_all(nil)
    t:input():audio(0):connect("system:capture_1")
    t:input():audio(1):connect("system:capture_1")
    t:output():disconnect_all(nil)
    t:output():audio(0):connect(master:audio(i - 1):name())
  end
  -- One take of the impulses, played by both tracks.
  plain:rec_enable_control():set_value(1, noGroup)
  Session:maybe_enable_record(false)
  Session:request_locate(0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
  wait(5)
  Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  local t0 = os.time()
  while Session:transport_sample() < 3 * rate and os.time() - t0 < 20 do wait(1) end
  Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  wait(20)
  plain:rec_enable_control():set_value(0, noGroup)
  fx:use_playlist(ARDOUR.DataType("audio"), plain:playlist(), true)
  for _, t in ipairs({plain, fx}) do t:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorDisk, noGroup) end

  local p = ARDOUR.LuaAPI.new_plugin(Session, "Morvane2", format == "VST3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LXVST, "")
  assert(not p:isnil(), "Morvane2 not found")
  fx:add_processor_by_index(p, 0, nil, true)
  wait(10)
  if case == "osmode" then
    -- OS Mode 2x: VST3 takes plain values (hidden parameters not counted), VST2 normalised ones.
    if format == "VST3" then
      assert(ARDOUR.LuaAPI.set_processor_param(p, 0, 1))
    else
      assert(ARDOUR.LuaAPI.set_processor_param(p, 2, 1 / 3))
    end
    settle(p)
    export()
  end
  Session:save_state("", false, false, false, false, false)
  print("saved")
else
  assert(load_session(sessdir, "check"))
  wait(10)
  local p = plugin(track("plugin"))
  assert(p, "Morvane2 not in the session")
  settle(p)
  export()
end
close_session()
print("done")
EOF

cat >"$work/offsets.py" <<'EOF'
# Prints the impulse positions of the export's left (plain) and right (through the plug-in)
# channels and their offsets; exits 1 unless every impulse lines up.
import struct, sys
b = open(sys.argv[1], "rb").read()
pos, fmt, data = 12, None, None
while pos + 8 <= len(b):
    cid, n = b[pos:pos + 4], struct.unpack("<I", b[pos + 4:pos + 8])[0]
    if cid == b"fmt ": fmt = struct.unpack("<HHIIHH", b[pos + 8:pos + 24])
    if cid == b"data": data = b[pos + 8:pos + 8 + n]
    pos += 8 + n + (n & 1)
channels, bits = fmt[1], fmt[5]
assert bits == 32 and channels == 2, fmt
frames = len(data) // 8
v = struct.unpack("<%df" % (2 * frames), data[:8 * frames])
def impulses(x):
    top = max(abs(s) for s in x)
    found, i = [], 0
    while top > 0 and i < len(x):
        if abs(x[i]) > 0.25 * top:
            j = max(range(i, min(i + 1000, len(x))), key=lambda k: abs(x[k]))
            found.append(j)
            i = j + 1000
        else:
            i += 1
    return found
left, right = impulses(v[0::2]), impulses(v[1::2])
n = min(len(left), len(right))
offsets = [r - l for l, r in zip(left, right)]
print("    plain      impulses at %s" % left[:5])
print("    through it impulses at %s" % right[:5])
print("    offsets (samples): %s" % sorted(set(offsets)))
sys.exit(0 if n >= 3 and len(left) == len(right) and set(offsets) == {0} else 1)
EOF

# ardour7-lua 7.3 aborts now and then, in export or at teardown, also with no plug-in in the
# session at all (same session, the insert left out: 4 of 12 runs ended in "double free or
# corruption", a segmentation fault or an abort): a run counts when it printed "done" (or at
# least its export), and is retried otherwise.
run() { # stage, log
  for attempt in 1 2 3; do
    [ "$1" = record ] && rm -rf "$M2_SESSION"
    # (in a subshell, so that an abort is reported into the log)
    (M2_STAGE=$1 M2_PRESET=$preset_id timeout 300 ardour7-lua "$work/session.lua") >"$2" 2>&1 || true
    if grep -q "^done" "$2"; then return 0; fi
    # An abort after the work was done leaves what counts: the export, or the saved session.
    if [ "$1" = load ] || [ "$M2_CASE" = osmode ]; then
      grep -q "^export true" "$2" && [ -f "$M2_SESSION/out/check.wav" ] && return 0
    else
      grep -q "^saved" "$2" && return 0
    fi
    echo "  (Ardour stopped early, attempt $attempt)"
  done
  cat "$2" >&2
  return 1
}

fail=0
for format in VST3 VST2; do
  for case in osmode lookahead; do
    export M2_FORMAT=$format M2_CASE=$case M2_SESSION="$work/$format-$case"
    label="$format, $([ $case = osmode ] && echo "OS Mode 2x set as a parameter" || echo "LookAhead 10 ms set through the state")"
    echo "== $label"
    run record "$work/$format-$case-record.log" || { echo "  FAILED: Ardour did not finish"; fail=1; continue; }
    log="$work/$format-$case-record.log"
    if [ $case = lookahead ]; then
      # The saved state of the plug-in, as Ardour stored it, with LookAhead at 10 ms (same
      # length text: no size in the state changes).
      python3 - "$M2_SESSION/check.ardour" <<'EOF'
import base64, re, sys
path = sys.argv[1]
text = open(path).read()
def patch(m):
    raw = base64.b64decode(m.group(2))
    new = raw.replace(b'<Param name="LookAhead" val="0.000000" />', b'<Param name="LookAhead" val="10.00000" />')
    assert new != raw, "no LookAhead in the plug-in's state"
    return m.group(1) + base64.b64encode(new).decode() + m.group(3)
text, n = re.subn(r'(<chunk[^>]*>)([^<]+)(</chunk>)', patch, text)
assert n == 1, n
open(path, "w").write(text)
EOF
      log="$work/$format-$case-load.log"
      run load "$log" || { echo "  FAILED: Ardour did not finish"; fail=1; continue; }
    fi
    echo "  Ardour reads latency $(sed -n 's/^ardour-latency //p' "$log" | tail -n1) samples"
    if python3 "$work/offsets.py" "$M2_SESSION/out/check.wav"; then
      echo "  ok: the export lines up with the input"
    else
      echo "  FAILED: the export is out of line with the input"
      fail=1
    fi
  done
done
[ $fail -eq 0 ] && echo "check-ardour-latency: Ardour compensates both modules" || { echo "check-ardour-latency: FAILED" >&2; exit 1; }
