#!/usr/bin/env bash
# Follows the README's steps for one user (no root) in a fresh home of its own, then starts the
# hosts as that user and asks each what it found: Debian's Ardour 7.3 GUI (on an X server of
# its own, "None (Dummy)" back end, started with LXVST_PATH=~/.vst as the README says, plug-in
# discovery at start switched on as in Preferences > Plugins), then Ardour's Lua session runner
# inserts both modules by name; and Debian's Audacity 3.2, whose plug-in registry must hold the
# VST2 module from ~/.vst, enabled and valid.
# A manual check (Ardour and Audacity are large): not part of the CI.
#   scripts/check-user-install.sh [BUILD_DIR]    (default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}

for tool in ardour ardour7-lua audacity Xvfb xwininfo; do
  command -v $tool >/dev/null || { echo "check-user-install: $tool not found (packages ardour, audacity, xvfb, x11-utils)" >&2; exit 1; }
done
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$dir" -j 4 --target morvane2_vst3 morvane2_vst2 >/dev/null
build=$(cd "$dir" && pwd)

work=$(mktemp -d)
. scripts/desktop-hosts.sh
trap desktop_cleanup EXIT
start_x_server check-user-install

# A user of this machine with nothing of Ardour's or Audacity's yet.
export HOME="$work/home"
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME VST_PATH VST3_PATH LXVST_PATH
mkdir -p "$HOME"
# The README's step, from the build folder.
(cd "$build/.." && mkdir -p ~/.vst3 ~/.vst && cp -r "$build/Morvane2.vst3" ~/.vst3/ && cp "$build/vst2/Morvane2.so" ~/.vst/)

fail=0
check() { # name, pattern, output
  if grep -q -- "$2" <<<"$3"; then echo "  ok: $1"; else echo "  FAILED: $1 (no '$2')"; fail=1; fi
}

echo "== Ardour"
write_ardour_config ~/.config/ardour7 '<Option name="discover-plugins-on-start" value="1"/>'
cat >"$work/empty.lua" <<'EOF'
AudioEngine:set_backend("None (Dummy)", "", "")
assert(create_session(os.getenv("M2_SESSION"), "user", 48000))
Session:save_state("", false, false, false, false, false)
print("saved")
close_session()
EOF
cat >"$work/insert.lua" <<'EOF'
io.stdout:setvbuf("no")
AudioEngine:set_backend("None (Dummy)", "", "")
assert(create_session(os.getenv("M2_SESSION"), "user", 48000))
for _, f in ipairs({{"VST3", ARDOUR.PluginType.VST3}, {"VST2", ARDOUR.PluginType.LXVST}}) do
  local p = ARDOUR.LuaAPI.new_plugin(Session, "Morvane2", f[2], "")
  print(f[1] .. (p:isnil() and " not found" or " inserted: " .. p:display_name()))
end
close_session()
EOF
M2_SESSION="$work/empty" timeout 120 ardour7-lua "$work/empty.lua" >"$work/empty.log" 2>&1 || true
grep -q "^saved" "$work/empty.log" || { echo "  FAILED: no empty session"; tail -n 5 "$work/empty.log"; exit 1; }
LXVST_PATH=~/.vst setsid ardour -a "$work/empty/user.ardour" >"$work/ardour.log" 2>&1 &
host_pid=$!
# Discovery leaves one cache file per module; then the session window is up.
for _ in $(seq 180); do
  [ "$(ls ~/.cache/ardour7/vst/*.v3i ~/.cache/ardour7/vst/*.v2i 2>/dev/null | wc -l)" -ge 2 ] &&
    xwininfo -root -tree | grep -q '"user - Ardour"' && break
  kill -0 "$host_pid" 2>/dev/null || break
  sleep 0.5
done
sleep 2
stop_host
echo "  scan caches: $(cd ~/.cache/ardour7/vst 2>/dev/null && ls | tr '\n' ' ')"
out=$(LXVST_PATH=~/.vst M2_SESSION="$work/insert" timeout 120 ardour7-lua "$work/insert.lua" 2>&1) || true
check "Ardour inserts the VST3 from ~/.vst3" "^VST3 inserted: Morvane2" "$out"
check "Ardour inserts the VST2 from ~/.vst (LXVST_PATH)" "^VST2 inserted: Morvane2" "$out"

echo "== Audacity"
(cd ~ && exec setsid audacity >"$work/audacity.log" 2>&1) &
host_pid=$!
registry=~/.config/audacity/pluginregistry.cfg
for _ in $(seq 120); do
  grep -q "^Path=$HOME/.vst/Morvane2.so" "$registry" 2>/dev/null && break
  kill -0 "$host_pid" 2>/dev/null || break
  sleep 0.5
done
sleep 2
stop_host
entry=$(grep -A 12 "^Path=$HOME/.vst/Morvane2.so" "$registry" 2>/dev/null) || true
check "Audacity registers the VST2 from ~/.vst" "^Name=Morvane2" "$entry"
check "as Halvenmark's" "^Vendor=Halvenmark" "$entry"
check "valid" "^Valid=1" "$entry"
check "enabled" "^Enabled=1" "$entry"

[ $fail -eq 0 ] && echo "check-user-install: the README's per-user steps reach Ardour (both modules) and Audacity (VST2)" ||
  { echo "check-user-install: FAILED" >&2; exit 1; }
