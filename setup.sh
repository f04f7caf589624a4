#!/usr/bin/env bash
# Sets up Brovena on Debian 12: installs what it needs, builds, then either opens the window
# on a demo container (demo) or runs every test and checks the Debian package (test).
set -euo pipefail

usage() { echo "usage: bash setup.sh demo|test" >&2; exit 2; }
[ $# -eq 1 ] || usage
mode=$1
case "$mode" in demo|test) ;; *) usage ;; esac

top=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build="$top/build"

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
    fonts-liberation fonts-dejavu-core fontconfig qt6-translations-l10n
    dpkg-dev file lintian desktop-file-utils
    # the icon's renditions are drawn from its SVG at build time
    librsvg2-bin
    clang libclang-rt-14-dev
    # the format check (ctest format_check) and tests/tidy/run-tidy.sh
    clang-format clang-tidy
    rsync
    xfsprogs
    # exFAT lists and containers through FUSE on a loop device (tst_entrylist, tst_stickbatch and others, as root)
    exfatprogs exfat-fuse fuse3
    # ACLs and user attributes, looked at from outside (getfacl, setfacl, getfattr, chattr)
    acl attr e2fsprogs
    # bench/run-bench.sh: the program on a private X display, with the accessibility bus
    xvfb xdotool x11-utils libx11-dev dbus at-spi2-core python3-pyatspi gir1.2-atspi-2.0
)

install_packages() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "${missing[@]}"
}

configure_and_build() {
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    cmake --build "$build" --parallel
}

# The tests of the worker, the batch, the copy and whole passes again, built with one sanitizer
# (thread or address) in a build folder of its own; a report fails them.
run_sanitized() {
    local sanitizer=$1 folder=$2
    cmake -S "$top" -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DBROVENA_SANITIZE="$sanitizer"
    cmake --build "$folder" --parallel --target sanitized_tests
    ctest --test-dir "$folder" -L sanitized --output-on-failure
}

# The demo lives in the build folder, so that nothing done in it touches the source tree.
lay_out_demo() {
    local demo="$build/demo"
    local files="$demo/pliki" container="$demo/kontener"
    if [ ! -d "$demo" ]; then
        mkdir -p "$files/dokumenty" "$files/ustawienia" "$container"
        printf 'Raport kwartalny\nPrzychody: 1200 zł\n' >"$files/dokumenty/raport.txt"
        printf 'Lista zakupów: chleb, masło, jabłka\n' >"$files/dokumenty/notatki.txt"
        printf '[okno]\nszerokość=800\nwysokość=600\n' >"$files/ustawienia/program.conf"
        {
            echo "$files/dokumenty/raport.txt"
            echo "$files/dokumenty/notatki.txt\\notatki-kopia.txt"
            echo "$files/ustawienia/program.conf"
            echo "$files/brak-takiego-pliku.txt"
        } >"$container/Brovena.ini"
        cp "$top/resources/Brovena.txt" "$container/Brovena.txt"
    fi
    echo "$container"
}

install_packages "${packages[@]}"

case "$mode" in
demo)
    configure_and_build
    container=$(lay_out_demo)
    cd "$container"
    exec "$build/brovena"
    ;;
test)
    configure_and_build
    ctest --test-dir "$build" --output-on-failure
    bash "$top/tests/package/check-package.sh" "$build"
    run_sanitized thread "$top/build-tsan"
    run_sanitized address "$top/build-asan"
    # The checks of .clang-tidy, with the limit on a function's cognitive complexity.
    bash "$top/tests/tidy/run-tidy.sh"
    # A bounded run of the entry-list fuzzer (clang, sanitizers); a finding fails the tests.
    bash "$top/tests/fuzz/run-fuzz.sh" 60
    ;;
esac
