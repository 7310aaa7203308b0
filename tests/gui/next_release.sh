# The demo's next release, for the update tests, sourced by them:
# make_next_release FOLDER publishes the same program reporting 0.1.12 with
# the release command, built beside the demo build (in BUILD/next-release,
# with the demo's certificate and update key; a second test finds it up to
# date), into FOLDER/release as the demo feed serves it, and unpacks its
# archive into FOLDER/next (the app folder FOLDER/next/orvane). Needs BUILD
# and SOURCE.
make_next_release() {
    local folder=$1
    "$SOURCE/tools/release/publish" --preset demo --build-dir "$BUILD/next-release" --no-package \
        --notes "The demo's next release" 0.1.12 "$BUILD/demo-tls/update.key" "$folder/release" \
        -- -DORVANE_VERSION=0.1.12 -DORVANE_DEMO_KEYS="$BUILD/demo-tls" > /dev/null
    mkdir -p "$folder/next"
    tar xzf "$folder/release/files/orvane-0.1.12-linux-$(uname -m).tar.gz" -C "$folder/next"
}
