#!/usr/bin/env bash
# The release tool's commands end to end, as a publisher runs them, checked
# against Debian's minisign and GNU tar. (check-feed needs an HTTPS server
# and is run by the network tests.)
# Usage: release_tool_test.sh PATH/TO/orvane-release
set -euo pipefail
source "$(dirname "$0")/../support/checks.sh"
tool=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Runs the tool; sets $status, $out and $err.
run() {
    set +e
    "$tool" "$@" > out.txt 2> err.txt
    status=$?
    set -e
    out=$(cat out.txt)
    err=$(cat err.txt)
}

expect() {  # expect STATUS ERROR-TEXT DESCRIPTION
    [ "$status" = "$1" ] || fail "$3: exit $status, expected $1 ($err)"
    [ -z "$2" ] || [ "$err" = "$2" ] || fail "$3: stderr '$err', expected '$2'"
}

# ---- help lists every command; wrong usage exits 2
run help
for command in keygen sign verify pack install manifest pubkey check-feed; do
    grep -q "^  $command " <<< "$out" || fail "help does not list $command"
done
grep -q "NOT encrypted" <<< "$out" || fail "help does not say the secret key is unencrypted"
run frobnicate
expect 2 "orvane-release: unknown command frobnicate; see orvane-release help" "unknown command"
run sign --secret
expect 2 "" "option without a value"
run verify k.pub
expect 2 "" "verify without --public"

# ---- keygen: a private secret key, never overwritten unasked
run keygen --public k.pub --secret k.key
expect 0 "" "keygen"
[ "$(stat -c %a k.key)" = 600 ] || fail "secret key mode is $(stat -c %a k.key)"
head -c 36 k.pub | grep -q "^untrusted comment: minisign public k" || fail "public key comment"
run keygen --public k.pub --secret k.key
expect 1 "A key file already exists; use --force to replace it" "keygen over existing keys"
cp k.pub k.pub.first
run keygen --public k.pub --secret k.key --force
expect 0 "" "keygen --force"
cmp -s k.pub k.pub.first && fail "keygen --force kept the old key"
chmod 644 k.key
run keygen --public k.pub --secret k.key --force
[ "$(stat -c %a k.key)" = 600 ] || fail "keygen --force left the secret key mode $(stat -c %a k.key)"

# ---- outputs replace a link planted at their path, never write through it
printf 'victim\n' > victim
ln -s victim planted.key
ln -s missing dangling.key
for secret in planted.key dangling.key; do
    run keygen --public planted.pub --secret $secret
    expect 1 "A key file already exists; use --force to replace it" "keygen over the link $secret"
done
[ -e missing ] && fail "keygen created a file through a dangling link"
run keygen --public planted.pub --secret planted.key --force
expect 0 "" "keygen --force over a link"
[ -L planted.key ] && fail "keygen --force kept the link at the secret key's path"
[ "$(stat -c %a planted.key)" = 600 ] || fail "the replaced secret key has mode $(stat -c %a planted.key)"
[ "$(cat victim)" = victim ] || fail "keygen --force wrote through a link"

# ---- pubkey: base64 of the whole key file, one line
run pubkey k.pub
expect 0 "" "pubkey"
[ "$(base64 -d <<< "$out")" = "$(cat k.pub)" ] || fail "pubkey does not decode to the key file"
[ "$(wc -l <<< "$out")" = 1 ] || fail "pubkey is not one line"
run pubkey k.key
expect 1 "" "pubkey of a secret key"

# ---- sign and verify; minisign agrees
printf 'archive bytes\n' > app.tar.gz
run sign --secret k.key --version 1.4.0 app.tar.gz
expect 0 "" "sign"
grep -q "^trusted comment: timestamp:[0-9]*	file:app.tar.gz	hashed	version:1.4.0$" app.tar.gz.minisig ||
    fail "trusted comment: $(sed -n 3p app.tar.gz.minisig)"
minisign -V -H -p k.pub -m app.tar.gz > /dev/null || fail "minisign rejects our prehashed signature"
run verify --public k.pub --version v1.4.0 app.tar.gz
expect 0 "" "verify"
run verify --public k.pub --version 1.4.1 app.tar.gz
expect 1 "The update was signed for version 1.4.0 but the update endpoint announced version 1.4.1. The endpoint response may have been tampered with to force installing a different release." "verify another version"

# A signature without its version can be announced as any version: sign
# says which one it means.
run sign --secret k.key app.tar.gz
expect 2 "" "sign without --version"
grep -q "sign needs --version V" <<< "$err" || fail "sign without --version: $err"
run sign --secret k.key --version 1.4.0 --no-version app.tar.gz
expect 2 "" "sign with --version and --no-version"
ln -s victim planted.sig
run sign --secret k.key --version 1.4.0 --output planted.sig app.tar.gz
expect 0 "" "sign over a link"
{ [ -L planted.sig ] || [ "$(cat victim)" != victim ]; } && fail "sign wrote through a link"

run sign --secret k.key --no-version --legacy --trusted-comment "release 1.4.0" --output legacy.sig app.tar.gz
expect 0 "" "sign --legacy"
minisign -V -p k.pub -m app.tar.gz -x legacy.sig > /dev/null || fail "minisign rejects our legacy signature"
run verify --public k.pub --signature legacy.sig app.tar.gz
expect 0 "" "verify legacy"

minisign -G -W -p m.pub -s m.key > /dev/null
minisign -S -s m.key -m app.tar.gz -x m.sig > /dev/null
run verify --public m.pub --signature m.sig app.tar.gz
expect 0 "" "verify minisign's signature"
run verify --public k.pub --signature m.sig app.tar.gz
expect 1 "The signature was created with a different key than the one provided" "another key"
printf 'archive bytes!\n' > changed.tar.gz
run verify --public k.pub --signature app.tar.gz.minisig changed.tar.gz
expect 1 "The signature verification failed" "changed file"
run sign --secret m.key --version 1.4.0 --output by-minisign-key.sig app.tar.gz
expect 0 "" "sign with minisign's key"
minisign -V -H -p m.pub -m app.tar.gz -x by-minisign-key.sig > /dev/null ||
    fail "minisign rejects a signature made with its own key by us"

# ---- pack: one top-level folder that GNU tar lists, from a marked app folder
mkdir -p Orvane/lib
printf '#!/bin/sh\n' > Orvane/orvane
chmod 755 Orvane/orvane
printf 'lib' > Orvane/lib/liborvane.so
run pack Orvane app-folder.tar.gz
expect 1 "Orvane is not an app folder: it has no app-identifier naming app.orvane.Orvane (cmake --install writes it)" "pack without the marker"
[ -e app-folder.tar.gz ] && fail "pack without the marker wrote an archive"
printf 'app.orvane.Orvane\n' > Orvane/app-identifier
run pack Orvane app-folder.tar.gz
expect 0 "" "pack"
[ "$(tar tzf app-folder.tar.gz)" = "$(printf 'Orvane/\nOrvane/app-identifier\nOrvane/lib/\nOrvane/lib/liborvane.so\nOrvane/orvane')" ] ||
    fail "tar lists: $(tar tzf app-folder.tar.gz | tr '\n' ' ')"
run pack Orvane/orvane x.tar.gz
expect 1 "Orvane/orvane is not an app folder" "pack a file"
for out in planted.tar.gz planted.tar.gz.partial; do
    ln -s victim $out
done
run pack Orvane planted.tar.gz
expect 0 "" "pack over a link"
[ "$(tar tzf planted.tar.gz | wc -l)" = 5 ] || fail "pack over a link wrote no archive"
[ "$(cat victim)" = victim ] || fail "pack wrote through a link"

# What an update may not carry is refused before anything is written: a
# set-user-ID file, and links that leave the folder, directly, by climbing,
# or through another link ("up" leads to the folder itself, so "up/.." is
# its parent).
refused() {  # refused DESCRIPTION PATH-IN-FOLDER MESSAGE-END [LINK TARGET]...
    local description=$1 path=$2 message=$3
    shift 3
    rm -rf Bad bad.tar.gz && cp -a Orvane Bad
    while [ $# -gt 0 ]; do ln -s "$2" "Bad/$1"; shift 2; done
    [ "$description" = "set-user-ID" ] && chmod u+s Bad/orvane
    run pack Bad bad.tar.gz
    expect 1 "$PWD/Bad/$path $message" "pack with a $description"
    [ ! -e bad.tar.gz ] || fail "pack with a $description wrote an archive"
}
refused set-user-ID orvane "is set-user-ID or set-group-ID, which an update may not carry"
refused "link to an absolute path" lib/abs "points outside the app folder: /etc/passwd" lib/abs /etc/passwd
refused "link that climbs out" lib/up "points outside the app folder: ../../victim" lib/up ../../victim
refused "link through a link" esc "points outside the app folder: up/.." up . esc up/..
rm -rf Bad
cp -a Orvane Good && ln -s ../orvane Good/lib/program && ln -s lib/missing Good/dangling
run pack Good good.tar.gz
expect 0 "" "pack with links inside the folder"

# ---- install: with --public, nothing is written unless the signature holds
cp -a Orvane Installed
printf 'old\n' > Installed/old-only
run sign --secret k.key --version 1.4.0 app-folder.tar.gz
run install --version 1.4.0 app-folder.tar.gz Installed
expect 2 "" "install --version without --public"
run install --public k.pub --version 1.4.1 app-folder.tar.gz Installed
expect 1 "The update was signed for version 1.4.0 but the update endpoint announced version 1.4.1. The endpoint response may have been tampered with to force installing a different release." "install another version"
run install --public m.pub app-folder.tar.gz Installed
expect 1 "The signature was created with a different key than the one provided" "install with another key"
[ -e Installed/old-only ] || fail "install with a signature that does not hold changed the app folder"
run install --public k.pub --version 1.4.0 app-folder.tar.gz Installed
expect 0 "" "install --public"
[ -e Installed/old-only ] && fail "install --public kept a file the release does not have"
cmp -s Installed/lib/liborvane.so Orvane/lib/liborvane.so || fail "install --public: the library differs"

# ---- manifest: what the feed serves, checked before it is written
run manifest --version 1.4.0 --notes "Faster start" --pub-date 2025-01-31T12:00:00Z \
    --platform linux-x86_64-app=https://releases.test/app.tar.gz,app.tar.gz.minisig
expect 0 "" "manifest"
expected=$(cat << EOF
{
  "version": "1.4.0",
  "notes": "Faster start",
  "pub_date": "2025-01-31T12:00:00Z",
  "platforms": {
    "linux-x86_64-app": {
      "url": "https://releases.test/app.tar.gz",
      "signature": "$(base64 -w0 app.tar.gz.minisig)"
    }
  }
}
EOF
)
[ "$out" = "$expected" ] || fail "manifest: $out"
run manifest --version 1.4.1 --platform linux-x86_64-app=https://releases.test/app.tar.gz,app.tar.gz.minisig
expect 1 "app.tar.gz.minisig: The update was signed for version 1.4.0 but the update endpoint announced version 1.4.1. The endpoint response may have been tampered with to force installing a different release." "manifest for another version"
# A signature that names no version could be served as any version: the
# publisher says outright that this feed may serve one, and a versioned
# signature must still name the feed's version.
run manifest --version 1.4.0 --platform linux-x86_64-app=https://r.test/a,legacy.sig
expect 1 "legacy.sig names no version, so a feed could serve it as any version: sign the archive with --version 1.4.0, or give --allow-unversioned" "manifest with an unversioned signature"
run manifest --version 1.4.0 --allow-unversioned --platform linux-x86_64-app=https://r.test/a,legacy.sig
expect 0 "" "manifest --allow-unversioned"
grep -qF "\"signature\": \"$(base64 -w0 legacy.sig)\"" <<< "$out" || fail "manifest --allow-unversioned: $out"
run manifest --version 1.4.1 --allow-unversioned --platform linux-x86_64-app=https://r.test/a,app.tar.gz.minisig
expect 1 "app.tar.gz.minisig: The update was signed for version 1.4.0 but the update endpoint announced version 1.4.1. The endpoint response may have been tampered with to force installing a different release." "manifest --allow-unversioned for another version"
run manifest --version 1.4.0 --platform linux-x86_64-app=http://releases.test/app.tar.gz,app.tar.gz.minisig
expect 1 "the archive for linux-x86_64-app must be served over https: http://releases.test/app.tar.gz" "manifest with http"
run manifest --version 1.4.0 --pub-date yesterday --platform linux-x86_64-app=https://r.test/a,app.tar.gz.minisig
expect 1 "invalid value for \`pub_date\`: expected a date of the form YYYY-MM-DD" "manifest with a bad date"
run manifest --version 1.4.0 --platform linux-x86_64-app
expect 2 "" "manifest with a bad --platform"
run manifest --version 1.4.0 --platform linux-x86_64-app=https://r.test/a,app.tar.gz
expect 1 "" "manifest with an archive for a signature"

end_checks "release tool"
