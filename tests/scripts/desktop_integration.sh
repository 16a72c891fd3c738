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
echo "desktop integration: ok"
