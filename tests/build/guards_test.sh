#!/usr/bin/env bash
# The build's guards, configured for real in scratch build folders: only a
# Debug build takes the test trust anchor or keeps the development update
# key, an update key must be a minisign public key file's base64, and the
# release preset configures once it is given its own key, with warnings left
# as warnings and signed versions required. The backend is gtk or headless,
# and a headless or fuzz build configures without the toolkit. The core's
# toolkit rule holds for every folder of the core, a new one too.
set -euo pipefail
SOURCE=${1:?usage: guards_test.sh SOURCE_DIR}
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
failures=0

# expect WHAT STATUS TEXT COMMAND...: the configure ends with STATUS and says TEXT.
expect() {
    local what=$1 status=$2 text=$3
    shift 3
    local out rc=0
    out=$(cd "$SOURCE" && "$@" 2>&1) || rc=$?
    # CMake wraps its messages: compare with the white space collapsed.
    out=$(tr -s ' \n' '  ' <<< "$out")
    if [[ $rc -ne $status ]]; then
        echo "FAIL $what: exit $rc, expected $status"
        echo "$out"
        failures=$((failures + 1))
    elif [[ $out != *"$text"* ]]; then
        echo "FAIL $what: the output does not say: $text"
        echo "$out"
        failures=$((failures + 1))
    else
        echo "ok   $what"
    fi
}

# A key of the release tool's making, not the development one.
KEY=dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRjExOTAyNDNCRTFCNEE1NApSV1JVU2h1K1F3SVo4WUlSWGs0R1dILy83ekppRkwxaVZWSkwySkg3Kzh1T0dlcGcweHNNaWRLQQo=
ANCHOR=$T/anchor.pem
touch "$ANCHOR"
plain() { cmake -S . -G Ninja -B "$T/$1" "${@:2}"; }

expect "the release preset without a key names the way to give it" 1 \
    'ORVANE_UPDATE_PUBKEY is empty: a build of type "Release" needs its update key. Give it the public key its releases are signed with: for the release preset in the environment, ORVANE_UPDATE_PUBKEY="$(orvane-release pubkey KEY.pub)" cmake --preset release' \
    env -u ORVANE_UPDATE_PUBKEY cmake --preset release -B "$T/release"
expect "a Release build refuses the development key" 1 \
    'ORVANE_UPDATE_PUBKEY is the development key, which only Debug builds (CMAKE_BUILD_TYPE=Debug, as the dev, demo and asan presets set it) may carry: a build of type "Release" needs its own.' \
    plain release-dev-key -DCMAKE_BUILD_TYPE=Release
for type in None RelWithDebInfo; do
    expect "a $type build refuses the test trust anchor" 1 \
        "ORVANE_TEST_TRUST_ANCHOR is for test and demo builds (CMAKE_BUILD_TYPE=Debug, as the dev, demo and asan presets set it); a build of type \"$type\" trusts only the system's certificates" \
        plain "anchor-$type" -DCMAKE_BUILD_TYPE="$type" -DORVANE_UPDATE_PUBKEY="$KEY" -DORVANE_TEST_TRUST_ANCHOR="$ANCHOR"
done
expect "a build without a build type refuses the test trust anchor" 1 \
    "a build without a build type trusts only the system's certificates" \
    plain anchor-untyped -DORVANE_UPDATE_PUBKEY="$KEY" -DORVANE_TEST_TRUST_ANCHOR="$ANCHOR"
# The setting is the whole key file's base64: minisign's key line alone, or
# text that is not base64, could never check a signature.
key_form="ORVANE_UPDATE_PUBKEY must be the whole minisign public key file, its comment line and its key line, as standard base64: \`orvane-release pubkey KEY.pub\` prints it"
expect "the release preset refuses minisign's key line alone" 1 \
    "ORVANE_UPDATE_PUBKEY is minisign's key line alone. $key_form" \
    env ORVANE_UPDATE_PUBKEY=RWRUShu+QwIZ8YIRXk4GWH//7zJiFL1iVVJL2JH7+8uOGepg0xsMidKA \
    cmake --preset release -B "$T/release-key-line"
expect "a build refuses a key that is not base64" 1 \
    "ORVANE_UPDATE_PUBKEY is not standard base64 text. $key_form" \
    plain key-text -DCMAKE_BUILD_TYPE=Release \
    "-DORVANE_UPDATE_PUBKEY=untrusted comment: minisign public key F1190243BE1B4A54"
expect "the release preset configures with its key" 0 "Build files have been written" \
    env ORVANE_UPDATE_PUBKEY="$KEY" cmake --preset release -B "$T/release-keyed"
if ! grep -qx "ORVANE_UPDATE_PUBKEY:STRING=$KEY" "$T/release-keyed/CMakeCache.txt"; then
    echo "FAIL the release build does not carry the key it was given"
    failures=$((failures + 1))
fi
# A build for members installs only releases signed with their version,
# unless its maker turns that off outright.
if ! grep -qx "inline constexpr bool REQUIRE_SIGNED_VERSION = true;" \
    "$T/release-keyed/generated/config/build_settings.hpp"; then
    echo "FAIL the release build installs releases whose signature names no version"
    failures=$((failures + 1))
fi
# A compiler's false warning must not fail a build that users and packagers make.
if ! grep -qx "ORVANE_WERROR:BOOL=OFF" "$T/release-keyed/CMakeCache.txt"; then
    echo "FAIL the release build treats warnings as errors"
    failures=$((failures + 1))
fi
# The backend is one of the two; only the real window runs the demo's tests
# and the benchmarks.
expect "an unknown backend is refused" 1 "ORVANE_BACKEND must be gtk or headless: qt" \
    plain backend-qt -DCMAKE_BUILD_TYPE=Debug -DORVANE_BACKEND=qt
expect "the demo build needs the gtk backend" 1 \
    "ORVANE_DEMO needs the window: configure it with ORVANE_BACKEND=gtk" \
    plain headless-demo -DCMAKE_BUILD_TYPE=Debug -DORVANE_BACKEND=headless -DORVANE_DEMO=ON
# pkg-config as it is here, less every GTK, GLib, WebKit and AppIndicator
# library and those built on them: the gtk backend cannot configure with it,
# a headless build and the fuzz preset do.
without_toolkit=$T/pkgconfig-without-toolkit
mkdir "$without_toolkit"
IFS=: read -ra pc_folders <<< "${PKG_CONFIG_PATH:+$PKG_CONFIG_PATH:}$(pkg-config --variable pc_path pkg-config)"
for folder in "${pc_folders[@]}"; do
    for pc in "$folder"/*.pc; do
        name=$(basename "$pc" .pc)
        if [[ -e $pc && ! -e $without_toolkit/$name.pc &&
              ! $name =~ gtk|gdk|glib|gobject|gio|gmodule|gthread|webkit|javascriptcore|appindicator|ayatana|dbusmenu|cairo|pango|atk|atspi ]]; then
            ln -s "$pc" "$without_toolkit/$name.pc"
        fi
    done
done
no_toolkit() { env PKG_CONFIG_PATH= PKG_CONFIG_LIBDIR="$without_toolkit" "$@"; }
expect "the gtk backend does not configure without the toolkit" 1 "gtk+-3.0" \
    no_toolkit cmake -S . -G Ninja -B "$T/gtk-without-toolkit" -DCMAKE_BUILD_TYPE=Debug
expect "a headless build configures without the toolkit" 0 "Build files have been written" \
    no_toolkit cmake -S . -G Ninja -B "$T/headless-without-toolkit" -DCMAKE_BUILD_TYPE=Debug \
    -DORVANE_BACKEND=headless
expect "the fuzz preset configures without the toolkit" 0 "Build files have been written" \
    no_toolkit cmake --preset fuzz -B "$T/fuzz-without-toolkit"
# The core's guard against the toolkit judges what the core depends on, not
# where the checkout lies: a copy in a folder called "gtk" configures, and a
# core source there that includes a GTK header still fails.
copy=$T/gtk/orvane
mkdir -p "$copy"
tar -C "$SOURCE" --exclude=./build --exclude=./.git --exclude=node_modules -cf - . | tar -C "$copy" -xf -
expect "a checkout in a folder called gtk configures" 0 "Build files have been written" \
    cmake -S "$copy" -G Ninja -B "$T/in-gtk" -DCMAKE_BUILD_TYPE=Debug
sed -i '1i #include <gtk/gtk.h>' "$copy/src/semver/semver.cpp"
expect "a core source that includes a GTK header fails there" 1 \
    "is part of orvane_core and must not include toolkit headers" \
    cmake -S "$copy" -G Ninja -B "$T/in-gtk-with-toolkit" -DCMAKE_BUILD_TYPE=Debug
sed -i '1d' "$copy/src/semver/semver.cpp"
mkdir "$copy/src/newcomer"
printf '#include <gtk/gtk.h>\n' > "$copy/src/newcomer/newcomer.cpp"
expect "a new core folder is part of the core and held to its rule" 1 \
    "$copy/src/newcomer/newcomer.cpp is part of orvane_core and must not include toolkit headers" \
    cmake -S "$copy" -G Ninja -B "$T/new-folder-with-toolkit" -DCMAKE_BUILD_TYPE=Debug
exit $((failures > 0))
