#!/usr/bin/env bash
# Installing a release: the shell's own signature check and installation,
# one after the other in one process as the shell runs them
# (`orvane-release install --public`, over an installed app folder), against
# Debian's `minisign -V` followed by GNU `tar xzf`, on the same signed
# archive. The two alternate, five runs each (one in quick mode, N with
# --runs N); every run is printed first, then the medians, then the ratios.
#
# The release is an app folder of about 200 MB made from files every build
# machine has: the web engine's libraries and ICU's data as the few large
# files, the C headers under /usr/include as the thousands of small ones,
# the build's program and the marker; packed with `orvane-release pack` and
# signed with `orvane-release sign --version`. Quick mode packs the program,
# the marker and 300 headers: a few MB. With --archive, the release is the
# signed archive given (FILE and FILE.minisig, such as the update archive
# `tools/release/publish` makes), checked with KEY for version V; it must
# carry the build's marker.
#
# Usage: bench/update.sh [--quick | --archive FILE --public KEY --version V] [--runs N] BUILD_DIR
#        (any build with orvane-release)
set -euo pipefail
usage() {
    echo "Usage: bench/update.sh [--quick | --archive FILE --public KEY --version V] [--runs N] BUILD_DIR" >&2
    exit 2
}
quick=0
archive= public= version= runs=
while (($# > 1)); do
    case $1 in
        --quick) quick=1; shift ;;
        --archive) archive=$(realpath "$2"); shift 2 ;;
        --public) public=$(realpath "$2"); shift 2 ;;
        --version) version=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        *) usage ;;
    esac
done
[[ $# -eq 1 ]] || usage
# An archive comes with its key and version, and is not made smaller.
[[ -z $archive && -z $public && -z $version ]] || [[ -n $archive && -n $public && -n $version ]] || usage
[[ -z $archive ]] || ((!quick)) || usage
[[ -z $runs || $runs =~ ^[1-9][0-9]*$ ]] || usage
runs=${runs:-$((quick ? 1 : 5))}
BUILD=$(cd "$1" && pwd)
tool=$BUILD/orvane-release
identifier=$(sed -n 's/^ORVANE_IDENTIFIER:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# ---- the release: $app is its app folder, as the installation must leave it
if [[ -n $archive ]]; then
    mkdir "$T/release"
    tar xzf "$archive" -C "$T/release"
    app=$(find "$T/release" -mindepth 1 -maxdepth 1)
    [[ $(wc -l <<< "$app") -eq 1 && -d $app ]] ||
        { echo "$archive does not hold one top-level folder" >&2; exit 1; }
else
    version=9.9.9
    app=$T/release/orvane
    mkdir -p "$app/lib" "$app/include"
    printf '%s\n' "$identifier" > "$app/app-identifier"
    cp "$BUILD/orvane" "$app/orvane"
    libs=/usr/lib/x86_64-linux-gnu
    if ((quick)); then
        large=()
        small=300
    else
        large=("$libs/libwebkit2gtk-4.1.so.0" "$libs/libjavascriptcoregtk-4.1.so.0" "$libs/libicudata.so.72")
        small=4000
    fi
    for file in "${large[@]}"; do cp -L "$file" "$app/lib/"; done
    # Regular files only: pack refuses links that leave the folder.
    mapfile -t headers < <(cd /usr/include && find . -type f | sort)
    (cd /usr/include && printf '%s\0' "${headers[@]:0:small}" | xargs -0 cp --parents -t "$app/include")
    archive=$T/orvane-$version.tar.gz
    public=$T/release.pub
    "$tool" keygen --public "$public" --secret "$T/release.key" > /dev/null
    "$tool" pack "$app" "$archive" > /dev/null
    "$tool" sign --secret "$T/release.key" --version "$version" "$archive" > /dev/null
fi
files=$(find "$app" -type f | wc -l)
unpacked_kib=$(du -sk "$app" | cut -f1)
archive_kib=$(($(stat -c %s "$archive") / 1024))
echo "release: $files files, $(mib "$unpacked_kib") MiB unpacked, archive $(mib "$archive_kib") MiB"

# ---- the runs
# Each step writes its peak RSS in KiB to $T/rss.STEP; the wall time of the
# pair is taken around both steps. Each run starts with nothing of the last
# one still being written back to disk.
peak() { /usr/bin/time -f %M -o "$T/rss.$1" "${@:2}"; }

shell_run() {
    local target=$T/run/app
    rm -rf "$T/run"
    mkdir -p "$target"
    printf '%s\n' "$identifier" > "$target/app-identifier"
    cp /bin/true "$target/orvane"
    sync
    local start end
    start=$(date +%s%N)
    peak install "$tool" install --public "$public" --version "$version" "$archive" \
        "$target" > /dev/null
    end=$(date +%s%N)
    # The release's files, and the record of the release it was installed from.
    cmp -s "$target/orvane" "$app/orvane" && [[ $(find "$target" -type f | wc -l) -eq $((files + 1)) ]] &&
        [[ $(cat "$target/installed-release") == "$version" ]] ||
        { echo "the installed app folder is not the release" >&2; exit 1; }
    shell_ms+=($(((end - start) / 1000000)))
    install_kib+=($(cat "$T/rss.install"))
}

reference_run() {
    local target=$T/run/tar
    rm -rf "$T/run"
    mkdir -p "$target"
    sync
    local start end
    start=$(date +%s%N)
    peak minisign minisign -V -q -p "$public" -m "$archive"
    peak tar tar xzf "$archive" -C "$target"
    end=$(date +%s%N)
    [[ $(find "$target" -type f | wc -l) -eq $files ]] ||
        { echo "tar did not unpack the release" >&2; exit 1; }
    reference_ms+=($(((end - start) / 1000000)))
    tar_kib+=($(cat "$T/rss.tar"))
}

shell_ms=() install_kib=() reference_ms=() tar_kib=()
for run in $(seq 1 "$runs"); do
    shell_run
    reference_run
    printf 'run %d: verify + install %5d ms (install peak RSS %s MiB) | minisign -V + tar xzf %5d ms (tar peak RSS %s MiB)\n' \
        "$run" "${shell_ms[-1]}" "$(mib "${install_kib[-1]}")" "${reference_ms[-1]}" "$(mib "${tar_kib[-1]}")"
done

ours=$(printf '%s\n' "${shell_ms[@]}" | median)
theirs=$(printf '%s\n' "${reference_ms[@]}" | median)
rss=$(printf '%s\n' "${install_kib[@]}" | median)
echo "median of $runs: verify + install $ours ms, minisign -V + tar xzf $theirs ms," \
    "install peak RSS $(mib "$rss") MiB, archive $(mib "$archive_kib") MiB"
echo "ratio verify + install / minisign -V + tar xzf: $(ratio "$ours" "$theirs")"
echo "ratio install peak RSS / (archive + 64 MiB): $(ratio "$rss" $((archive_kib + 65536)))"
