#!/usr/bin/env bash
# The publisher's delivery in one command. From the three new game files it makes the folder
# that players download, and a zip of it beside the folder:
#
#   Update.exe      built from this checkout (the reproducible win32 build), signed with
#                   Authenticode when a PKCS#12 file is given
#   UpdateData.dat  the game files, packed by updpack
#   SHA256SUMS      the hashes of both, for sha256sum -c
#
# Before it ships, the delivery is tried under Wine on a sample installation (unless
# --no-check). The delivery is put together in a hidden folder beside --out and moved into
# place only when every step held: a refused or failed release leaves neither the folder nor
# the zip behind. Run tools/release.sh --help for the options.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: tools/release.sh --payload DIR --out DIR [--pkcs12 FILE [--password-file FILE]]
                        [--timestamp URL] [--no-check]

  --payload DIR         folder holding the new pkadv.exe, Archive.dat and Instdata.pak
  --out DIR             the delivery folder to make (absent or empty); the zip is DIR.zip
  --pkcs12 FILE         sign Update.exe with the key and certificate in this PKCS#12 file
  --password-file FILE  the PKCS#12 file's password, on the file's first line; without it
                        the password is asked for on the terminal
  --timestamp URL       add an RFC 3161 time stamp from this server to the signature
  --no-check            do not try the delivery under Wine before it ships

Exit status: 0 when the delivery is made and every check held, 1 refused or failed, 2 wrong
usage.
EOF
}

die() {
  printf 'release: %s\n' "$*" >&2
  exit 1
}

usage_error() {
  printf 'release: %s\n\n' "$*" >&2
  usage >&2
  exit 2
}

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
# shellcheck source=tools/release/signing.sh
source "$here/release/signing.sh"

GAME_FILES=(pkadv.exe Archive.dat Instdata.pak)

payload='' out='' pkcs12='' password_file='' timestamp='' check=yes
while [ $# -gt 0 ]; do
  case $1 in
    --payload | --out | --pkcs12 | --password-file | --timestamp)
      [ $# -ge 2 ] || usage_error "$1 needs a value"
      option=${1#--}
      printf -v "${option//-/_}" '%s' "$2"
      shift 2
      ;;
    --no-check) check=; shift ;;
    -h | --help) usage; exit 0 ;;
    *) usage_error "unknown argument: $1" ;;
  esac
done
[ -n "$payload" ] || usage_error "--payload is required"
[ -n "$out" ] || usage_error "--out is required"
if [ -z "$pkcs12" ] && [ -n "$password_file$timestamp" ]; then
  usage_error "--password-file and --timestamp belong to signing: give --pkcs12 too"
fi

payload=$(realpath -m -- "$payload")
out=$(realpath -m -- "$out")
zip=$out.zip
[ -z "$pkcs12" ] || pkcs12=$(realpath -m -- "$pkcs12")
[ -z "$password_file" ] || password_file=$(realpath -m -- "$password_file")
parent=$(dirname "$out")
base=$(basename "$out")
cd "$top"

missing=()
for tool in cmake ninja python3 sha256sum ${pkcs12:+openssl osslsigncode}; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
[ "${#missing[@]}" -eq 0 ] ||
  die "missing: ${missing[*]}; run tools/setup-debian.sh as root to install them"

# --- what is refused before anything is made ----------------------------------------------

[ "$out" != / ] || die "--out cannot be /"
if [ -e "$out" ] || [ -L "$out" ]; then
  if [ ! -d "$out" ] || [ -L "$out" ] || [ -n "$(ls -A "$out")" ]; then
    die "$out exists and is not an empty folder: choose a new --out"
  fi
fi
if [ -e "$zip" ] || [ -L "$zip" ]; then
  die "$zip exists: choose a new --out"
fi
for name in "${GAME_FILES[@]}"; do
  [ -f "$payload/$name" ] || die "missing game file: $payload/$name"
  [ -s "$payload/$name" ] || die "empty game file: $payload/$name"
done

# The delivery is made aside, in the folder that will hold it, so that putting it into place
# is a rename. Folders of --out's path that this run makes go again on failure.
made_from=
folder=$parent
while [ ! -e "$folder" ]; do
  made_from=$folder
  folder=$(dirname "$folder")
done
work='' finished='' placed_zip=''
cleanup() {
  [ -z "$finished" ] || return 0
  [ -z "$work" ] || rm -rf "$work"
  [ -z "$placed_zip" ] || rm -f "$zip"
  if [ -n "$made_from" ]; then
    folder=$parent
    while [ "$folder" != "$(dirname "$made_from")" ] && rmdir "$folder" 2>/dev/null; do
      folder=$(dirname "$folder")
    done
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -p "$parent" || die "cannot make the folder $parent"
work=$(mktemp -d "$parent/.$base.release-XXXXXX") || die "cannot make a folder in $parent"
stage=$work/$base
mkdir "$stage" "$work/signing"

# Asked before the build, so that a wrong password fails at once.
if [ -n "$pkcs12" ]; then
  signing_open "$pkcs12" "$password_file" "$work/signing"
fi

# --- the steps ----------------------------------------------------------------------------

started=$SECONDS
build_log=$top/build/release-build.log
mkdir -p "$top/build"
: >"$build_log"

step() {
  printf '\n[%s/5] %s\n' "$1" "$2"
}

# describe FILE [NAME]: its size and SHA-256, on one line.
describe() {
  printf '      %-15s %11s bytes  sha256 %s\n' "${2:-$(basename "$1")}" "$(stat -c %s "$1")" \
    "$(sha256sum "$1" | cut -d ' ' -f 1)"
}

# build PRESET TARGET...: builds in the checkout's own build folder of that preset. A folder
# configured before is not configured again: the test command may be running CTest in it.
build() {
  local preset=$1
  shift
  {
    [ -f "build/$preset/CMakeCache.txt" ] || cmake --preset "$preset" &&
      cmake --build --preset "$preset" --target "$@"
  } >>"$build_log" 2>&1 || die "building $* (the $preset preset) failed; see $build_log"
}

commit=$(git rev-parse HEAD 2>/dev/null) || commit=
echo "Making the delivery $out"
echo "from $top, commit ${commit:-unknown (not a git checkout)}"
# Untracked files (a payload or a key kept in the checkout, say) do not change the build.
if [ -n "$commit" ] && [ -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  echo "note: the checkout has uncommitted changes: this Update.exe cannot be built again from a commit"
fi

step 1 "Packing the game files into UpdateData.dat (updpack)"
build native updpack
for name in "${GAME_FILES[@]}"; do
  describe "$payload/$name"
done
build/native/tools/updpack pack "$stage/UpdateData.dat" "${GAME_FILES[@]/#/$payload/}" \
  2>"$work/updpack.err" || die "$(cat "$work/updpack.err")"
describe "$stage/UpdateData.dat"

step 2 "Building Update.exe (the win32 preset)"
build win32 Update uidriver
# A copy: what is signed and compared below stays the same whatever happens to the build.
built=$work/Update.built.exe
cp build/win32/front/Update.exe "$built"
describe "$built" Update.exe

if [ -n "$pkcs12" ]; then
  step 3 "Signing Update.exe with $pkcs12 (Authenticode, SHA-256)"
  caption=$(sed -n 's/^#define UPDATER_CAPTION "\(.*\)"$/\1/p' common/texts.h)
  [ -n "$caption" ] || die "cannot find the updater's caption (UPDATER_CAPTION in common/texts.h)"
  signing_sign "$built" "$stage/Update.exe" "$caption" "$timestamp"
  signing_verify "$stage/Update.exe" "$built" "$timestamp"
  describe "$stage/Update.exe" "signed"
  signed_by="signed by $signing_signer"
else
  step 3 "Not signing: no --pkcs12"
  cp "$built" "$stage/Update.exe"
  echo "      this is an unsigned delivery: Windows warns players before it runs a program"
  echo "      from the web without a signature"
  signed_by="unsigned"
fi

if [ -n "$check" ]; then
  step 4 "Trying the delivery under Wine on a sample installation"
  status=0
  result=$(python3 tools/release/check_delivery.py --delivery "$stage" --payload "$payload" \
             --driver build/win32/tools/uidriver/uidriver.exe) || status=$?
  case $status in
    0) echo "      $result" ;;
    77) die "the delivery cannot be tried here; a check of another build would not be a check of what ships. Release on a machine whose Wine runs 32-bit programs, or give --no-check to ship it untried" ;;
    *) die "the delivery failed its trial under Wine (above): it does not install the game files it was made from" ;;
  esac
else
  step 4 "Not trying the delivery under Wine: --no-check"
fi

step 5 "Writing SHA256SUMS and the zip"
(cd "$stage" && sha256sum Update.exe UpdateData.dat >SHA256SUMS)
sed 's/^/      /' "$stage/SHA256SUMS"
# Every entry carries the commit's time, so that one commit's unsigned delivery gives the
# same zip every time.
zip_time=$(git log -1 --format=%ct 2>/dev/null) || zip_time=0
python3 tools/release/make_zip.py "$stage" "$work/$base.zip" --top "$base" --time "${zip_time:-0}" ||
  die "cannot write the zip"
describe "$work/$base.zip" "$base.zip"

if [ -d "$out" ]; then
  rmdir "$out" || die "cannot replace the empty folder $out"
fi
mv -T "$work/$base.zip" "$zip" && placed_zip=yes
mv -T "$stage" "$out"
finished=yes
rm -rf "$work"

printf '\nDone in %d s, %s%s: %s\n' "$((SECONDS - started))" "$signed_by" \
  "${check:+, tried under Wine}" "$out"
for file in "$out"/*; do
  describe "$file"
done
describe "$zip"
