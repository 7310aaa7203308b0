#!/usr/bin/env bash
# What the release command made, checked as a member's shell and a
# publisher's tools see it: the folder holds the feed and the files it
# names and nothing else; Debian's minisign verifies the archive and its
# version against the public key; the demo server, serving the folder as it
# stands, answers the feed that `orvane-release check-feed` reads as the
# shell does, the archive at the address the feed names, and the package. A second run
# for the same version, and a run with bad input, change nothing.
# Binds the demo server's fixed ports: run it in a private network namespace.
# Usage: publish_test.sh RELEASE_DIR VERSION PUBLIC_KEY DEMO_BUILD_DIR SOURCE_DIR
set -euo pipefail
source "$(dirname "$0")/../support/checks.sh"
usage="usage: publish_test.sh RELEASE_DIR VERSION PUBLIC_KEY DEMO_BUILD_DIR SOURCE_DIR"
release=$(cd "${1:?$usage}" && pwd)
version=${2:?$usage}
public=${3:?$usage}
demo=$(cd "${4:?$usage}" && pwd)
source=$(cd "${5:?$usage}" && pwd)
tool=$demo/orvane-release
publish=$source/tools/release/publish
work=$(mktemp -d)
server=
cleanup() {
    [[ -z $server ]] || kill "$server" 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT


archive=files/orvane-$version-linux-$(uname -m).tar.gz
package=files/orvane_${version/-/\~}_$(dpkg --print-architecture).deb
listing() { (cd "$release" && find . -mindepth 1 | LC_ALL=C sort | tr '\n' ' '); }
expected=$(printf '%s\n' ./files ./latest.json "./$archive" "./$archive.minisig" "./$package" |
    LC_ALL=C sort | tr '\n' ' ')
check "the folder holds the feed, the archive, its signature and the package" \
    test "$(listing)" = "$expected"

# ---- Debian's minisign
minisign -Vm "$release/$archive" -p "$public" > "$work/minisign.out" 2>&1
check "minisign verifies the archive" grep -q '^Signature and comment signature verified$' "$work/minisign.out"
check "the signature names the version" grep -qP "^Trusted comment: .*\tversion:$version(\t|$)" "$work/minisign.out"

# ---- the folder served as it stands, read as the shell reads it
"$demo/tools/demo-server/orvane-demo-server" --cert "$demo/demo-tls/cert.pem" --key "$demo/demo-tls/key.pem" \
    --release-dir "$release" > "$work/server.log" 2>&1 &
server=$!
for _ in $(seq 50); do grep -q '^app ' "$work/server.log" && break; sleep 0.1; done
feed=https://localhost:8443/releases/desktop/stable/latest.json
check_feed() {
    "$tool" check-feed --feed "$feed" --current "$1" --os linux --arch "$(uname -m)" \
        --ca "$demo/demo-tls/cert.pem" > "$work/feed.out" 2>&1
}
check "check-feed reads the feed" check_feed 0.0.1
check "it offers the release" grep -qx "version: $version" "$work/feed.out"
url=$(sed -n 's/^url: //p' "$work/feed.out")
check "the archive's address is the folder's file" test "${url##*/releases/desktop/stable/}" = "$archive"
# What members download, as the README has them download it.
downloads() {
    (cd "$work" && curl -fsSLO --cacert "$demo/demo-tls/cert.pem" "https://localhost:8443/releases/desktop/stable/$1") &&
        cmp -s "$work/${1#files/}" "$release/$1"
}
check "the server serves the archive from the folder" downloads "$archive"
check "and the package" downloads "$package"
check "a shell of that version finds no update" check_feed "$version"
check "and says so" grep -qx "no update" "$work/feed.out"

# ---- what may not be published, refused before anything is built
before=$(cd "$release" && find . -type f -exec sha256sum {} + | LC_ALL=C sort)
refused() {  # refused STATUS MESSAGE ARGS...: publish fails so, and says so
    local status=0 expected_status=$1 message=$2
    shift 2
    "$publish" "$@" > "$work/refused.out" 2>&1 || status=$?
    [[ $status -eq $expected_status ]] && grep -qF "$message" "$work/refused.out"
}
"$tool" keygen --public "$work/other.pub" --secret "$work/other.key" > /dev/null
check "the same version again is refused" \
    refused 1 "$archive exists: a published file is never replaced" "$version" "$work/other.key" "$release"
check "a version that is not one is refused" \
    refused 1 "1.2 is not a semantic version such as 1.4.0" 1.2 "$work/other.key" "$release"
echo "not a key" > "$work/junk.key"
check "a key that is not one is refused" \
    refused 1 "cannot read the public key in $work/junk.key" 9.9.9 "$work/junk.key" "$release"
check "an unknown option is a usage error" refused 2 "Usage: tools/release/publish" --sign "$version" \
    "$work/other.key" "$release"
check "the published folder is unchanged" \
    test "$(cd "$release" && find . -type f -exec sha256sum {} + | LC_ALL=C sort)" = "$before"
check "a refused release makes no folder" \
    refused 1 "cannot read the public key in $work/junk.key" 9.9.9 "$work/junk.key" "$work/new-release"
check "and writes nothing" test ! -e "$work/new-release"

if ((failures)); then
    echo "--- last output"; cat "$work/feed.out" "$work/refused.out" 2> /dev/null || true
fi
end_checks "publish test"
