#!/bin/sh
# Checks the opener's GIO/D-Bus backend for real, inside private session buses:
#  1. a file manager owns org.freedesktop.FileManager1: ShowItems receives the item's file URI;
#     one that never answers is given up on after the call's deadline;
#  2. no file manager on the bus, and then no bus at all: the folder goes to its default handler;
#  3. a URL goes to its default handler.
# Default handlers are a recording program registered under private XDG folders.
set -eu
probe=$1
here=$(cd "$(dirname "$0")" && pwd)
standin=$here/../../e2e/fixtures/file_manager_standin.py

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
export XDG_CACHE_HOME="$work/cache" NO_AT_BRIDGE=1
mkdir -p "$HOME" "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"

cat > "$work/record.sh" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$1" >> "$work/handled.txt"
SCRIPT
chmod +x "$work/record.sh"
cat > "$XDG_DATA_HOME/applications/zorvi-test-recorder.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Recorder
Exec=$work/record.sh %u
MimeType=inode/directory;x-scheme-handler/https;
NoDisplay=true
DESKTOP
cat > "$XDG_CONFIG_HOME/mimeapps.list" <<LIST
[Default Applications]
inode/directory=zorvi-test-recorder.desktop
x-scheme-handler/https=zorvi-test-recorder.desktop
LIST

mkdir -p "$work/down loads"
item="$work/down loads/report ü.txt"
printf 'x' > "$item"
item_uri="file://$work/down%20loads/report%20%C3%BC.txt"
# GIO hands a local folder to a %u handler as its path.
folder="$work/down loads"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Waits until file $1 holds line $2 (the handlers are started, not waited for).
wait_for_line() {
    for _ in $(seq 50); do
        if [ -f "$1" ] && grep -qxF "$2" "$1"; then return 0; fi
        sleep 0.1
    done
    fail "expected '$2' in $1, found: $(cat "$1" 2>/dev/null)"
}

# 1. The stand-in file manager answers.
export ZORVI_FILE_MANAGER_LOG="$work/shown.txt" ZORVI_FILE_MANAGER_READY="$work/ready"
dbus-run-session -- sh -c '
    "$1" & standin=$!
    for _ in $(seq 50); do [ -f "$ZORVI_FILE_MANAGER_READY" ] && break; sleep 0.1; done
    "$2" reveal "$3"; status=$?
    kill $standin; wait $standin
    exit $status' check "$standin" "$probe" "$item" > "$work/out1.txt" ||
    fail "reveal with a file manager: $(cat "$work/out1.txt")"
[ "$(cat "$work/shown.txt")" = "$item_uri" ] ||
    fail "ShowItems got '$(cat "$work/shown.txt")', expected '$item_uri'"
[ ! -f "$work/handled.txt" ] || fail "the folder was opened although the file manager answered"

# A stuck file manager: the call gives up after its deadline and the folder is opened instead.
rm -f "$work/shown.txt" "$work/ready"
ZORVI_FILE_MANAGER_HANG=1 dbus-run-session -- sh -c '
    "$1" & standin=$!
    for _ in $(seq 50); do [ -f "$ZORVI_FILE_MANAGER_READY" ] && break; sleep 0.1; done
    "$2" reveal "$3"; status=$?
    kill $standin; wait $standin
    exit $status' check "$standin" "$probe" "$item" > "$work/out1b.txt" ||
    fail "reveal with a stuck file manager: $(cat "$work/out1b.txt")"
[ "$(cat "$work/shown.txt")" = "$item_uri" ] || fail "the stuck file manager was not asked"
wait_for_line "$work/handled.txt" "$folder"
rm -f "$work/handled.txt"

# 2. A bus without a file manager, then no bus at all: the folder is opened instead.
dbus-run-session -- "$probe" reveal "$item" > "$work/out2.txt" ||
    fail "reveal without a file manager: $(cat "$work/out2.txt")"
wait_for_line "$work/handled.txt" "$folder"
rm -f "$work/handled.txt"
DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" "$probe" reveal "$item" > "$work/out3.txt" ||
    fail "reveal without a bus: $(cat "$work/out3.txt")"
wait_for_line "$work/handled.txt" "$folder"
rm -f "$work/handled.txt"

# 3. A URL reaches its default handler whole.
url="https://example.com/a%20b?q=1#frag"
dbus-run-session -- "$probe" open "$url" > "$work/out4.txt" ||
    fail "open: $(cat "$work/out4.txt")"
wait_for_line "$work/handled.txt" "$url"

# A missing item is refused before the platform is asked.
if "$probe" reveal "$work/missing" > "$work/out5.txt"; then fail "missing item revealed"; fi
[ "$(cat "$work/out5.txt")" = "path doesn't exist" ] || fail "missing item: $(cat "$work/out5.txt")"
echo "opener session check passed"
