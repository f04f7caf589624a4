#!/usr/bin/env bash
# Builds the Debian package in a configured build folder and checks what a user would get:
# its files and their modes, its control fields, the desktop entry, the unpacked program,
# and lintian's verdict. Usage: check-package.sh <build folder>
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 <build folder>" >&2; exit 2; }
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

failures=0
fail() { echo "check-package: FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "check-package: ok: $*"; }

rm -f "$build"/brovena_*.deb
cmake --build "$build" --target package

shopt -s nullglob
debs=("$build"/brovena_*.deb)
shopt -u nullglob
[ ${#debs[@]} -eq 1 ] || { echo "check-package: FAIL: expected one brovena_*.deb in $build" >&2; exit 1; }
deb=${debs[0]}

field() { dpkg-deb -f "$deb" "$1"; }
version=$(field Version)
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "brovena_${version}_${arch}.deb" ] &&
    pass "file name $(basename "$deb")" || fail "file name $(basename "$deb")"

# Control fields: the dependencies shlibdeps finds plus those it cannot, and the recommendations.
[ "$(field Package)" = brovena ] && pass "Package" || fail "Package is '$(field Package)'"
[ "$(field Section)" = utils ] && pass "Section" || fail "Section is '$(field Section)'"
[ "$(field Architecture)" = "$arch" ] && pass "Architecture" || fail "Architecture"
[ -n "$(field Maintainer)" ] && pass "Maintainer" || fail "no Maintainer"
[ -n "$(field Description)" ] && pass "Description" || fail "no Description"
# A relation is a name at the start or after ", ", followed by a version, "," or the end.
has_relation() { [[ ", $1," =~ ,\ $2(\ \(|,) ]]; }
depends=$(field Depends)
for dep in libqt6widgets6 libqt6gui6 libqt6core6 libc6 fonts-liberation fonts-dejavu-core \
    qt6-qpa-plugins; do
    if has_relation "$depends" "$dep"; then pass "Depends on $dep"; else
        fail "Depends lacks $dep: $depends"
    fi
done
recommends=$(field Recommends)
for dep in qt6-translations-l10n xdg-utils qt6-wayland; do
    if has_relation "$recommends" "$dep"; then pass "Recommends $dep"; else
        fail "Recommends lacks $dep: $recommends"
    fi
done

# Contents: the expected files with their modes, everything owned by root.
listing=$(dpkg-deb -c "$deb")
expect() {
    local mode=$1 path=$2
    if awk -v m="$mode" -v p="./$path" '$1 == m && $2 == "root/root" && $6 == p { f = 1 } END { exit !f }' \
        <<<"$listing"; then pass "$mode $path"; else fail "missing or wrong mode/owner: $mode $path"; fi
}
icon_sizes=(16 32 48 64 128 256)
expect -rwxr-xr-x usr/bin/brovena
expect -rwxr-xr-x usr/libexec/brovena/start-from-menu
expect -rw-r--r-- usr/share/applications/brovena.desktop
for size in "${icon_sizes[@]}"; do
    expect -rw-r--r-- "usr/share/icons/hicolor/${size}x${size}/apps/brovena.png"
done
expect -rw-r--r-- usr/share/icons/hicolor/scalable/apps/brovena.svg
expect -rw-r--r-- usr/share/brovena/Brovena.txt
expect -rw-r--r-- usr/share/doc/brovena/Brovena.txt
expect -rw-r--r-- usr/share/doc/brovena/examples/Brovena.ini
expect -rw-r--r-- usr/share/doc/brovena/copyright
expect -rw-r--r-- usr/share/doc/brovena/changelog.gz
expect -rw-r--r-- usr/share/man/man1/brovena.1.gz
odd=$(awk '$2 != "root/root" || ($1 !~ /^d/ && $1 != "-rw-r--r--" && $1 != "-rwxr-xr-x") ||
    ($1 ~ /^d/ && $1 != "drwxr-xr-x")' <<<"$listing")
[ -z "$odd" ] && pass "modes 0644/0755, owner root" || fail "odd modes or owners:"$'\n'"$odd"
outside=$(awk '$6 !~ /^\.\/usr\//' <<<"$listing")
[ -z "$outside" ] && pass "everything under /usr" || fail "files outside /usr:"$'\n'"$outside"

# Unpack into a throw-away root and look at what would be installed.
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"

bin=$root/usr/bin/brovena
if [ -f "$bin" ] && [ -x "$bin" ]; then pass "unpacked binary is executable"; else fail "unpacked binary"; fi
kind=$(file -b "$bin")
[[ $kind == ELF*executable* && $kind == *", stripped"* ]] && pass "binary is a stripped ELF executable" ||
    fail "binary is: $kind"
missing_libs=$(ldd "$bin" | grep 'not found' || true)
[ -z "$missing_libs" ] && pass "shared libraries resolve" || fail "unresolved libraries:"$'\n'"$missing_libs"

for size in "${icon_sizes[@]}"; do
    icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/brovena.png
    [[ $(file -b "$icon") == "PNG image data, $size x $size,"* ]] && pass "icon is a ${size}x${size} PNG" ||
        fail "icon ${size}x${size} is: $(file -b "$icon")"
done

svg=$root/usr/share/icons/hicolor/scalable/apps/brovena.svg
[[ $(file -b "$svg") == "SVG Scalable Vector Graphics image"* ]] &&
    grep -q 'viewBox="0 0 32 32"' "$svg" && pass "scalable icon is an SVG on the 32x32 grid" ||
    fail "scalable icon is: $(file -b "$svg")"

# The description the help menu falls back to is the one in the sources, uncompressed; the
# example list is a list the program reads.
doc=$root/usr/share/doc/brovena
for description in "$doc/Brovena.txt" "$root/usr/share/brovena/Brovena.txt"; do
    cmp -s "$description" "$source_dir/resources/Brovena.txt" &&
        pass "${description#"$root"} is resources/Brovena.txt" ||
        fail "${description#"$root"} differs from the sources"
done
example=$doc/examples/Brovena.ini
if [ -s "$example" ] && iconv -f UTF-8 -t UTF-8 "$example" >/dev/null 2>&1 &&
    ! grep -q $'\r' "$example" && [ -z "$(tail -c 1 "$example")" ]; then
    pass "example list: UTF-8 lines, LF endings"
else
    fail "example list $example"
fi

desktop=$root/usr/share/applications/brovena.desktop
if out=$(desktop-file-validate "$desktop" 2>&1) && [ -z "$out" ]; then pass "desktop-file-validate"; else
    fail "desktop-file-validate:"$'\n'"$out"
fi
key() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(key Name)" = Brovena ] && pass "desktop Name" || fail "desktop Name is '$(key Name)'"
[ "$(key Icon)" = brovena ] && pass "desktop Icon names the installed icon" || fail "desktop Icon"
[ "$(key Terminal)" = false ] && pass "desktop Terminal" || fail "desktop Terminal"
[[ ";$(key Categories)" == *";Utility;"* ]] && pass "desktop Categories" || fail "desktop Categories"
[ "$(key TryExec)" = brovena ] && pass "desktop TryExec" || fail "desktop TryExec"

# The entry starts the program through the launcher, which the package carries.
launcher=/usr/libexec/brovena/start-from-menu
[ "$(key Exec)" = "$launcher" ] && pass "desktop Exec is the launcher" ||
    fail "desktop Exec is '$(key Exec)'"
gzip -dc "$root/usr/share/man/man1/brovena.1.gz" | grep -q '~/Brovena' &&
    pass "man page tells where the menu starts the program" || fail "man page lacks ~/Brovena"

# The unpacked program starts and keeps running in a folder without Brovena.ini (it shows its
# error box); an early exit means it could not start.
empty=$root/empty
mkdir -p "$empty"
status=0
(cd "$empty" && QT_QPA_PLATFORM=offscreen HOME=$empty timeout 3 "$bin" >/dev/null 2>&1) || status=$?
[ "$status" -eq 124 ] && pass "unpacked program starts" || fail "unpacked program ended with status $status"

# The launcher from a second unpacked copy, whose program is a stand-in that reports where it
# was started: a new user's first start makes ~/Brovena with the description and a list of the
# personal files that exist; a later start touches nothing there.
menu_root=$root/menu
dpkg -x "$deb" "$menu_root"
printf '#!/bin/sh\npwd >"%s/started-in"\n' "$root" >"$menu_root/usr/bin/brovena"
home=$root/home-of-user
mkdir -p "$home"
echo 'alias ll="ls -l"' >"$home/.bashrc"
echo '[user]' >"$home/.gitconfig"
(cd / && env -i HOME="$home" PATH=/usr/bin:/bin "$menu_root$launcher")
[ "$(cat "$root/started-in" 2>/dev/null)" = "$home/Brovena" ] && pass "launcher starts in ~/Brovena" ||
    fail "launcher started in '$(cat "$root/started-in" 2>/dev/null)'"
expected_list=$(printf '%s\n' "$home/.bashrc\\bashrc" "$home/.gitconfig\\gitconfig")
[ "$(cat "$home/Brovena/Brovena.ini" 2>/dev/null)" = "$expected_list" ] &&
    pass "first start lists the personal files that exist" ||
    fail "first start's list: $(cat "$home/Brovena/Brovena.ini" 2>/dev/null)"
cmp -s "$home/Brovena/Brovena.txt" "$source_dir/resources/Brovena.txt" &&
    pass "first start puts the description there" || fail "first start's description"
echo '/etc/hostname' >"$home/Brovena/Brovena.ini"
rm "$home/Brovena/Brovena.txt"
(cd / && env -i HOME="$home" PATH=/usr/bin:/bin "$menu_root$launcher")
[ "$(cat "$home/Brovena/Brovena.ini")" = /etc/hostname ] && [ ! -e "$home/Brovena/Brovena.txt" ] &&
    pass "a later start touches nothing in ~/Brovena" || fail "a later start changed ~/Brovena"

grep -q '^Copyright: 2026 Brovena developers$' "$root/usr/share/doc/brovena/copyright" &&
    grep -q '^License: Expat$' "$root/usr/share/doc/brovena/copyright" && pass "copyright" ||
    fail "copyright file"
top=$(gzip -dc "$root/usr/share/doc/brovena/changelog.gz" | head -n 1)
[[ $top == "brovena ($version) "* ]] && pass "changelog names version $version" ||
    fail "changelog's first entry is '$top', the package is $version"

lintian_out=$(lintian --fail-on error --display-info "$deb" 2>&1) && lintian_status=0 || lintian_status=$?
[ -n "$lintian_out" ] && echo "$lintian_out"
[ "$lintian_status" -eq 0 ] && pass "lintian reports no errors" || fail "lintian (status $lintian_status)"

if [ "$failures" -gt 0 ]; then
    echo "check-package: $failures check(s) failed for $deb" >&2
    exit 1
fi
echo "check-package: all checks passed for $deb"
