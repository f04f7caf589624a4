#!/usr/bin/env bash
# The menu's launcher as installed: its first start in a home folder, which makes ~/Brovena
# with the description and a list of the personal files that exist, and every start that
# finds ~/Brovena already there, which touches nothing in it. The program is replaced by a
# stand-in that records where it was started.
# Usage: tst_menustart.sh <build folder> <source folder> [cmake]
set -euo pipefail

[ $# -ge 2 ] || { echo "usage: $0 <build folder> <source folder> [cmake]" >&2; exit 2; }
build=$1
source_dir=$2
cmake=${3:-cmake}
work=$(mktemp -d)
trap 'chmod -R u+rwX "$work"; rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
check() {
    local what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}

prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
launcher=$prefix/libexec/brovena/start-from-menu
check "launcher installed, executable" test -x "$launcher"
# The stand-in: where it was started, and that it was started at all.
cat >"$prefix/bin/brovena" <<STANDIN
#!/bin/sh
pwd >"$work/started-in"
STANDIN
chmod 755 "$prefix/bin/brovena"

# Runs the launcher as the desktop does, from / and with only the environment of a session.
start() {
    rm -f "$work/started-in"
    (cd / && env -i HOME="$1" PATH=/usr/bin:/bin "$launcher")
}
started_in() { cat "$work/started-in" 2>/dev/null || echo "(not started)"; }
# Every file and folder under a tree with its mode, size, time and content's checksum.
snapshot() {
    (cd "$1" && find . -printf '%p %m %s %T@\n' | sort && find . -type f -exec sha256sum {} + | sort)
}

# A new user: no personal files at all. The folder is made with the description only.
home=$work/nowy
mkdir "$home"
start "$home"
check "empty home: started in ~/Brovena" test "$(started_in)" = "$home/Brovena"
check "empty home: folder private to its owner" test "$(stat -c %a "$home/Brovena")" = 700
check "empty home: no list written" test ! -e "$home/Brovena/Brovena.ini"
check "empty home: description copied" cmp -s "$home/Brovena/Brovena.txt" "$source_dir/resources/Brovena.txt"
check "empty home: nothing else there" test "$(ls -A "$home/Brovena")" = Brovena.txt
check "empty home: nothing else made in the home folder" test "$(ls -A "$home")" = Brovena

# Some of the files exist; a folder and a dangling link in the others' place are no files.
home="$work/ola z spacją"
mkdir -p "$home/.config" "$home/.gitconfig"
echo 'export EDITOR=nano' >"$home/.bashrc"
ln -s "$home/nie-ma" "$home/.profile"
printf 'XDG_DESKTOP_DIR="$HOME/Pulpit"\n' >"$home/.config/user-dirs.dirs"
start "$home"
check "some files: started in ~/Brovena" test "$(started_in)" = "$home/Brovena"
expected=$(printf '%s\n' "$home/.bashrc\\bashrc" "$home/.config/user-dirs.dirs\\user-dirs.dirs")
check "some files: the list names only those that exist, copies without the dot" \
    test "$(cat "$home/Brovena/Brovena.ini")" = "$expected"
check "some files: the list ends its last line" test -z "$(tail -c 1 "$home/Brovena/Brovena.ini")"
check "some files: the list is UTF-8" iconv -f UTF-8 -t UTF-8 "$home/Brovena/Brovena.ini" -o /dev/null
check "some files: the personal files untouched" test "$(cat "$home/.bashrc")" = 'export EDITOR=nano'

# Started by a relative path, from its own folder: the program and the description are
# still found once the launcher has changed to ~/Brovena.
home=$work/wzgledny
mkdir "$home"
rm -f "$work/started-in"
(cd "$(dirname "$launcher")" && env -i HOME="$home" PATH=/usr/bin:/bin ./start-from-menu)
check "relative start: started in ~/Brovena" test "$(started_in)" = "$home/Brovena"
check "relative start: description copied" test -f "$home/Brovena/Brovena.txt"

# All four: each with its copy's name.
home=$work/pelny
mkdir -p "$home/.config"
for name in .bashrc .profile .gitconfig .config/user-dirs.dirs; do echo "$name" >"$home/$name"; done
start "$home"
expected=$(printf '%s\n' "$home/.bashrc\\bashrc" "$home/.profile\\profile" \
    "$home/.gitconfig\\gitconfig" "$home/.config/user-dirs.dirs\\user-dirs.dirs")
check "all files: four entries in order" test "$(cat "$home/Brovena/Brovena.ini")" = "$expected"

# A second start, after the person changed the list and removed the description, and with a
# new personal file: nothing is written again.
printf '/etc/hostname\n' >"$home/Brovena/Brovena.ini"
rm "$home/Brovena/Brovena.txt"
before=$(snapshot "$home/Brovena")
sleep 0.01
start "$home"
check "second start: started in ~/Brovena" test "$(started_in)" = "$home/Brovena"
check "second start: nothing in ~/Brovena touched" test "$(snapshot "$home/Brovena")" = "$before"

# A person with a ~/Brovena of their own: their list, copies and other files stay as they are,
# and nothing is added, even with personal files to list.
home=$work/ma-folder
mkdir -p "$home/Brovena/stare"
echo 'export A=1' >"$home/.bashrc"
printf '/home/ma-folder/dokumenty/raport.txt\n' >"$home/Brovena/Brovena.ini"
echo kopia >"$home/Brovena/raport.txt"
echo 'mój opis' >"$home/Brovena/Brovena.txt"
chmod 555 "$home/Brovena/stare"
touch -d '2020-01-01 12:00' "$home/Brovena/raport.txt" "$home/Brovena"
before=$(snapshot "$home/Brovena")
start "$home"
check "own folder: started in it" test "$(started_in)" = "$home/Brovena"
check "own folder: nothing touched or added" test "$(snapshot "$home/Brovena")" = "$before"
home=$work/bez-listy
mkdir -p "$home/Brovena"
echo 'export A=1' >"$home/.bashrc"
start "$home"
check "own folder without a list: none written" test -z "$(ls -A "$home/Brovena")"

# A home whose path cannot be a list line (it holds the divider): the folder and the
# description, but no list.
home="$work/z\\ukosnikiem"
mkdir -p "$home"
echo x >"$home/.bashrc"
start "$home"
check "backslash in the home path: started in ~/Brovena" test "$(started_in)" = "$home/Brovena"
check "backslash in the home path: no list" test ! -e "$home/Brovena/Brovena.ini"
check "backslash in the home path: description copied" test -f "$home/Brovena/Brovena.txt"

# ~/Brovena that cannot be made or entered: the program still starts, in /, not in the home
# folder.
home=$work/plik
mkdir "$home"
echo 'nie folder' >"$home/Brovena"
echo x >"$home/.bashrc"
start "$home"
check "~/Brovena is a file: started in /" test "$(started_in)" = /
check "~/Brovena is a file: left as it is" test "$(cat "$home/Brovena")" = 'nie folder'
home=$work/tylko-do-odczytu
mkdir "$home"
chmod 555 "$home"
start "$home"
if [ -w "$home" ]; then
    echo "skip: the home folder that may not be written to is writable here (root)"
else
    check "home not writable: started in /" test "$(started_in)" = /
fi
start ""
check "no home: started in /" test "$(started_in)" = /

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "all checks passed"
