#!/usr/bin/env bash
# The desktop files as a desktop sees them: the launcher validates, `cmake --install` puts
# the program, the launcher, the icon and the file managers' actions in place, and, beside
# a file manager's own entry in a fresh XDG data folder, installing never makes the program
# the default for folders or ZIP archives.
#   desktop_integration.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

desktop-file-validate "$source_dir/resources/brisvane.desktop" || fail "the launcher does not validate"

prefix="$work/prefix"
cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log" || {
    cat "$work/install.log"
    fail "cmake --install"
}
share="$prefix/share"
[ -x "$prefix/bin/brisvane" ] || fail "no program in bin/"
for file in applications/brisvane.desktop icons/hicolor/scalable/apps/brisvane.svg \
    kio/servicemenus/brisvane-compress.desktop nemo/actions/brisvane.nemo_action \
    file-manager/actions/brisvane-compress.desktop; do
    [ -f "$share/$file" ] || fail "not installed: share/$file"
done
# Each context-menu entry is labelled in both languages and runs the program.
for file in kio/servicemenus/brisvane-compress.desktop nemo/actions/brisvane.nemo_action \
    file-manager/actions/brisvane-compress.desktop; do
    grep -q '^Name=Compress for Windows (ZIP)$' "$share/$file" || fail "$file: no English label"
    grep -q '^Name\[ja\]=' "$share/$file" || fail "$file: no Japanese label"
    grep -q '^Exec=brisvane ' "$share/$file" || fail "$file: does not run brisvane"
done
grep -q '^<svg' "$share/icons/hicolor/scalable/apps/brisvane.svg" || fail "the icon is no SVG"

# A fresh desktop: nothing chosen by the user, and Brisvane installed in the same folder as
# a file manager that handles folders and an archiver that handles ZIP archives, so that
# only what the entries declare decides.
apps="$share/applications"
mkdir -p "$work/home" "$work/config"
cat >"$apps/pcmanfm.desktop" <<'ENTRY'
[Desktop Entry]
Type=Application
Name=File Manager PCManFM
Exec=pcmanfm %U
MimeType=inode/directory;
ENTRY
cat >"$apps/xarchiver.desktop" <<'ENTRY'
[Desktop Entry]
Type=Application
Name=Xarchiver
Exec=xarchiver %f
MimeType=application/zip;
ENTRY
update-desktop-database "$apps" || fail "update-desktop-database"
query() {
    env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION -u GNOME_DESKTOP_SESSION_ID -u DISPLAY -u WAYLAND_DISPLAY \
        HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_DATA_DIRS="$share" XDG_CONFIG_HOME="$work/config" \
        XDG_CONFIG_DIRS="$work/config" xdg-mime query default "$1"
}
for type in inode/directory application/zip; do
    chosen=$(query "$type")
    case "$chosen" in
    *brisvane*) fail "installing made Brisvane the default for $type" ;;
    esac
done
# The check itself sees the desktop: the file manager stays the default for folders.
[ "$(query inode/directory)" = pcmanfm.desktop ] || fail "the file manager is not the default for folders: $(query inode/directory)"
[ "$(query application/zip)" = xarchiver.desktop ] || fail "the archiver is not the default for ZIP: $(query application/zip)"

# The file managers, as a user meets them: each is started under a fresh X server with a
# window manager and the installed files, must keep running, and must offer the action on
# a selected file. The action is chosen from the file's context menu with the keyboard
# (counted from the menu's end, which holds the file manager's own fixed items), and a
# stand-in for the program on PATH records what it was given: the file's URI.
for tool in Xvfb openbox xdotool dbus-daemon pcmanfm; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup.sh installs it)"
done
guard=$((SECONDS + 300)) # a hang guard only: each step ends as soon as its condition holds
before_guard() { [ "$SECONDS" -lt "$guard" ] || fail "hang guard: $1"; }
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
until [ -s "$work/display" ]; do
    before_guard "Xvfb did not start"
    kill -0 "${pids[0]}" 2>/dev/null || fail "Xvfb ended: $(cat "$work/xvfb.log")"
    sleep 0.05
done
export DISPLAY=":$(head -n1 "$work/display")"
dbus-daemon --session --fork --address="unix:path=$work/bus" --print-pid >"$work/bus.pid"
pids+=("$(cat "$work/bus.pid")")
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)

mkdir -p "$work/stub" "$work/files" "$work/fmhome"
cat >"$work/stub/brisvane" <<STUB
#!/bin/sh
printf '%s\n' "\$@" >"$work/offered.txt"
STUB
chmod +x "$work/stub/brisvane"
printf 'a report\n' >"$work/files/report.txt"

# file_manager NAME "KEYS" COMMAND...: KEYS take the action in the open context menu.
file_manager() {
    local name=$1
    local -a keys
    read -r -a keys <<<"$2"
    shift 2
    rm -f "$work/offered.txt"
    env HOME="$work/fmhome" XDG_CONFIG_HOME="$work/fmhome/config" XDG_DATA_HOME="$work/fmhome/data" \
        XDG_CACHE_HOME="$work/fmhome/cache" XDG_DATA_DIRS="$share:/usr/share" PATH="$work/stub:$PATH" \
        GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 "$@" >"$work/$name.log" 2>&1 &
    local pid=$!
    pids+=("$pid")
    local window=""
    while [ -z "$window" ]; do
        before_guard "$name shows no window"
        if ! kill -0 "$pid" 2>/dev/null; then
            wait "$pid" && status=0 || status=$?
            tail -n 5 "$work/$name.log"
            fail "$name ended at start (status $status) with the installed files"
        fi
        window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n1 || true)
        [ -n "$window" ] || sleep 0.1
    done
    # The folder is read after the window shows: each try selects everything, opens the
    # context menu and takes the item; it is tried again until the stand-in has run.
    until [ -s "$work/offered.txt" ]; do
        before_guard "$name does not offer the action"
        kill -0 "$pid" 2>/dev/null || fail "$name ended while its context menu was used"
        xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
        xdotool key --clearmodifiers Escape >/dev/null 2>&1 || true
        local shown
        shown=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | wc -l)
        xdotool key --clearmodifiers ctrl+a Menu >/dev/null 2>&1 || true
        # The keys go to the menu only once it is on screen: one window more.
        for ((i = 0; i < 30; i++)); do
            [ "$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | wc -l)" -gt "$shown" ] && break
            sleep 0.1
        done
        xdotool key --clearmodifiers "${keys[@]}" Return >/dev/null 2>&1 || true
        for ((i = 0; i < 30; i++)); do
            [ -s "$work/offered.txt" ] && break
            sleep 0.1
        done
    done
    grep -qx "file://$work/files/report.txt" "$work/offered.txt" ||
        fail "$name ran the action with: $(cat "$work/offered.txt")"
    kill -0 "$pid" 2>/dev/null || fail "$name ended after offering the action"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    echo "$name starts and offers the action"
}

# PCManFM (libfm's actions module) puts the actions just above Properties.
file_manager pcmanfm "Up Up Return" pcmanfm --no-desktop "$work/files"
# Nemo's end of the menu: the action, Cut, Copy, Add to favorites, Pin, Rename..., Move to
# Trash, Delete, Properties.
if command -v nemo >/dev/null; then
    file_manager nemo "Up Up Up Up Up Up Up Up Up Return" nemo --no-desktop "$work/files"
fi
# Caja (with caja-actions): a submenu of the actions just above Properties.
if command -v caja >/dev/null && dpkg-query -W -f='${Status}' caja-actions 2>/dev/null | grep -q "ok installed"; then
    file_manager caja "Up Up Right Return" caja --no-desktop "$work/files"
fi
echo "desktop integration: ok"
