#!/usr/bin/env bash
# Installs what building and testing the shell needs, from Debian's archive
# (and the page tests' npm packages, see tests/web). Run as root on Debian 12.
set -euo pipefail

packages=(
    # build, and the manual pages made from the programs' --help
    cmake ninja-build g++ pkg-config help2man
    # core libraries
    nlohmann-json3-dev libidn2-dev libpng-dev libcurl4-openssl-dev libsodium-dev libarchive-dev
    zlib1g-dev libcpp-httplib-dev libssl-dev
    # the GTK backend
    libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev adwaita-icon-theme
    # tests: frameworks, reference tools, a display and a desktop session
    libgtest-dev libgmock-dev libbenchmark-dev clang-format cppcheck imagemagick file minisign tar gzip openssl
    xvfb xauth dbus dbus-x11 libglib2.0-bin openbox xdotool wmctrl curl
    # keys a virtual keyboard lacks (the Fn key), mapped with xmodmap
    x11-xserver-utils
    # the same under Wayland: a headless compositor, its keys and screenshots, a virtual mouse's protocol
    sway wtype grim jq libwayland-dev
    # the installed shell as the desktop sees it: scheme handler, window class and icon
    xdg-utils desktop-file-utils x11-utils
    # an update of an install made by root: real rights behind a stand-in pkexec
    sudo
    # the install's polkit action for updates: the folder polkit reads it from, its DTD, a validator
    polkitd libxml2-utils
    # the offline test's network that comes and goes: routes in a namespace of its own
    iproute2
    # benchmarks: the peak memory of a command
    time
    # releases: the Debian package (CPack runs dpkg-shlibdeps) and its checks
    dpkg-dev lintian appstream
    # fuzz targets: libFuzzer's runtime
    libclang-rt-14-dev
    # page tests in a real browser
    chromium
)
command -v node > /dev/null || packages+=(nodejs)
command -v npm > /dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
