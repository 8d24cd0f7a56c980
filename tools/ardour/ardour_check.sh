#!/usr/bin/env bash
# Loads both plug-ins as LV2 and as VST3 in Ardour headless (Debian's ardour: ardour7-lua and
# ardour7-export), sets parameters, exports, reopens the session and exports again, printing the
# values Ardour shows for every parameter at each step and each export's level. Not part of the
# test suite (it takes a minute or two).
#
# Usage: tools/ardour/ardour_check.sh [build folder]   (default build/test; bundles from there)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build/test}"
command -v ardour7-lua >/dev/null || { echo "needs Debian's ardour (apt-get install ardour)" >&2; exit 2; }

work="$(mktemp -d /tmp/lumidra-ardour-XXXXXX)"
trap 'rm -rf "$work"' EXIT

# A home of its own: Ardour's settings and plug-in cache, and the bundles where Ardour looks.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME/.lv2" "$HOME/.vst3"
for p in Verb Delay; do
    artefacts="$build/${p,,}/Lumidra${p}_artefacts/RelWithDebInfo"
    cp -r "$artefacts/LV2/Lumidra $p.lv2" "$HOME/.lv2/"
    cp -r "$artefacts/VST3/Lumidra $p.vst3" "$HOME/.vst3/"
done
export LV2_PATH="$HOME/.lv2:/usr/lib/lv2"
unset DISPLAY

# Ardour's Lua session tool reads VST3 plug-ins from its scan cache only: the scanner fills it.
for p in Verb Delay; do
    LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 120 /usr/lib/ardour7/ardour-vst3-scanner -q -f "$HOME/.vst3/Lumidra $p.vst3" || true
done

session="$work/check"
level() {
    python3 - "$1" <<'PY'
import sys, wave, struct, math
w = wave.open(sys.argv[1])
n = w.getnframes(); data = w.readframes(n); width = w.getsampwidth()
count = len(data) // width
values = struct.unpack("<%dh" % count, data) if width == 2 else [int.from_bytes(data[i:i+width], "little", signed=True) / 256 for i in range(0, len(data), width)]
rms = math.sqrt(sum(v * v for v in values) / max(1, count)) / 32768
print("%s: %d frames, %d channels, RMS %.1f dBFS" % (sys.argv[1].rsplit("/", 1)[-1], n, w.getnchannels(), 20 * math.log10(rms) if rms > 0 else -math.inf))
PY
}

run_lua() {
    LUMIDRA_ARDOUR_STEP="$1" LUMIDRA_ARDOUR_SESSION="$session" \
        timeout 300 ardour7-lua "$root/tools/ardour/ardour_session.lua" 2>&1 \
        | grep -v -e "in new MIDI buffer" -e "^\[WARNING\]: Falling back" -e "Butler drops" || true
}

echo "== create, set parameters, save"
run_lua create
# A session range for the export (the tracks hold no regions; Lua cannot make one here): 3 s.
python3 - "$session/check.ardour" <<'PY'
import sys
path = sys.argv[1]
text = open(path).read()
if "IsSessionRange" not in text:
    text = text.replace("<Locations/>", '<Locations>\n    <Location id="999999" name="session" start="a0" end="a%d" '
                        'flags="IsSessionRange" locked="0" timestamp="0" cue="0"/>\n  </Locations>' % (282240000 * 3), 1)
    open(path, "w").write(text)
PY
echo "== export"
# (Ardour 7.3's export tool may crash while it quits, after writing the file.)
timeout 300 ardour7-export -o "$work/first.wav" "$session" check >/dev/null 2>&1 || true
if [ -f "$work/first.wav" ]; then level "$work/first.wav"; else echo "first export failed"; fi
echo "== reopen, save"
run_lua reopen
echo "== export again"
timeout 300 ardour7-export -o "$work/second.wav" "$session" check >/dev/null 2>&1 || true
if [ -f "$work/second.wav" ]; then level "$work/second.wav"; else echo "second export failed"; fi
