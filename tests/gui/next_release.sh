# The demo's next release, for the update tests, sourced by them:
# make_next_release FOLDER builds the same program reporting 0.1.12 beside
# the demo build (in BUILD/next-release, with the demo's certificate and
# update key; a second test finds it up to date), installs it into
# FOLDER/next, then packs, signs for its version and announces it in
# FOLDER/release as the demo feed serves it. Needs BUILD and SOURCE.
make_next_release() {
    local folder=$1
    local next=$BUILD/next-release
    local tool=$BUILD/orvane-release
    local archive=$folder/release/orvane-0.1.12.tar.gz
    cmake -S "$SOURCE" -B "$next" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANE_DEMO=ON \
        -DORVANE_VERSION=0.1.12 -DORVANE_DEMO_KEYS="$BUILD/demo-tls" -DORVANE_BUILD_TESTS=OFF > /dev/null
    cmake --build "$next" --target orvane orvane-install-update orvane-release > /dev/null
    "$(dirname "${BASH_SOURCE[0]}")/../support/install_app.sh" "$next" --prefix "$folder/next" > /dev/null
    mkdir -p "$folder/release"
    "$tool" pack "$folder/next/lib/orvane" "$archive" > /dev/null
    "$tool" sign --secret "$BUILD/demo-tls/update.key" --version 0.1.12 "$archive" > /dev/null
    "$tool" manifest --version 0.1.12 --notes "The demo's next release" \
        --platform "linux-x86_64-app=https://localhost:8443/releases/desktop/stable/files/orvane-0.1.12.tar.gz,$archive.minisig" \
        > "$folder/release/latest.json"
}
