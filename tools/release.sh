#!/usr/bin/env bash
# The publisher's delivery in one command. From the three new game files it makes the folder
# that players download, and a zip of it beside the folder:
#
#   Update.exe      built from this checkout (the reproducible win32 build) with the SHA-256
#                   of each game file built in, in a build folder of its own; signed with
#                   Authenticode when a PKCS#12 file is given
#   UpdateData.dat  the game files, packed by updpack; with --from, a delta delivery: for each
#                   game file a delta from its 1.00 file (xdelta3, plain VCDIFF) under the
#                   name "<file>.vcdiff" (delta/delta_member.h), or the whole file where that
#                   is smaller
#   SHA256SUMS      the hashes of both, for sha256sum -c
#
# Before it ships, the delivery is tried under Wine on a sample installation (unless
# --no-check); a delta delivery on one made of the --from files, where a 1.00 file changed by
# a byte must be refused first. The delivery is put together in a hidden folder beside --out and moved into
# place only when every step held: a refused, failed or interrupted release leaves neither
# the folder nor the zip behind. Run tools/release.sh --help for the options.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: tools/release.sh --payload DIR --out DIR [--from DIR] [--pkcs12 FILE
                        [--password-file FILE] [--description TEXT] [--timestamp URL]]
                        [--no-check]

  --payload DIR         folder holding the new pkadv.exe, Archive.dat and Instdata.pak, each
                        a regular file (not a link)
  --from DIR            folder holding the game files of 1.00 (the same three names): make a
                        delta delivery, which carries for each game file only what changed
                        since 1.00 (or the whole file, where that is smaller). Players whose
                        game files are not those of 1.00 are told to reinstall 1.00 or to use
                        the full update; the trial under Wine checks both
  --out DIR             the delivery folder to make (absent or empty, not a link); the zip
                        is DIR.zip
  --pkcs12 FILE         sign Update.exe with the key and certificate in this PKCS#12 file
  --password-file FILE  the PKCS#12 file's password, on the first line of FILE: a file, a
                        pipe or a process substitution such as <(pass show publisher); without
                        it the password is asked for on the terminal
  --description TEXT    the program name in the signature, which Windows shows when it asks
                        to run Update.exe elevated; printable ASCII only (default: the game's
                        romanised title, "Update" and the version)
  --timestamp URL       add an RFC 3161 time stamp from this server to the signature
  --no-check            do not try the delivery under Wine before it ships

Exit status: 0 when the delivery is made and every check held, 1 refused or failed, 2 wrong
usage; 129, 130 or 143 when ended by SIGHUP, SIGINT or SIGTERM, having removed what it made.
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
# shellcheck source=tools/release/work_folders.sh
source "$here/release/work_folders.sh"

GAME_FILES=(pkadv.exe Archive.dat Instdata.pak)
# The signature's program name by default. Its ASCII form is all the signing tool writes, so
# the game's title is given as its registry key spells it (Software\Quelm\PikopekoLand).
GAME_TITLE_ROMANISED='Pikopeko Land'

# Every file and folder this command makes is readable by all and writable by its owner only,
# whatever the caller's umask: a web server must be able to serve the delivery, and no other
# user may change a file of it before it is uploaded. (The work folders are made private by
# mktemp.)
umask 022

payload='' out='' from='' pkcs12='' password_file='' description='' timestamp='' check=yes
while [ $# -gt 0 ]; do
  case $1 in
    --payload | --out | --from | --pkcs12 | --password-file | --description | --timestamp)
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
if [ -z "$pkcs12" ] && [ -n "$password_file$timestamp$description" ]; then
  usage_error "--password-file, --description and --timestamp belong to signing: give --pkcs12 too"
fi

printable_ascii() {
  local LC_ALL=C
  [[ $1 =~ ^[\ -~]+$ ]]
}

# Paths are made absolute, never resolved: a link given as --out must be seen as a link.
# Nothing is taken through a command substitution, which would drop a trailing newline.
absolute() {
  case $2 in
    /*) printf -v "$1" '%s' "$2" ;;
    *) printf -v "$1" '%s/%s' "$PWD" "$2" ;;
  esac
}
absolute payload "$payload"
absolute out "$out"
[ -z "$from" ] || absolute from "$from"
[ -z "$pkcs12" ] || absolute pkcs12 "$pkcs12"
[ -z "$password_file" ] || absolute password_file "$password_file"
while [ "${out%/}" != "$out" ]; do out=${out%/}; done
base=${out##*/}
parent=${out%/*}
[ -n "$parent" ] || parent=/
case $base in
  '' | . | ..) die "--out must end in the name of the folder to make, not '${base:-/}'" ;;
esac
out=$parent/$base
zip=$out.zip
cd "$top"

missing=()
for tool in cmake ninja python3 sha256sum setsid flock ${pkcs12:+openssl osslsigncode} \
            ${from:+xdelta3 cmp}; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
[ "${#missing[@]}" -eq 0 ] ||
  die "missing: ${missing[*]}; run tools/setup-debian.sh as root to install them"

# --- what is refused before anything is made ----------------------------------------------

# The zip's top folder is --out's name: Windows must be able to hold it when a player
# extracts the zip.
if [[ $base =~ [[:cntrl:]\<\>:\"\\\|\?\*] ]] || [[ $base =~ [\ .]$ ]]; then
  die "the zip's top folder would be named '$base', which Windows cannot hold (control characters, <>:\"\\|?* or a trailing space or dot): choose another --out"
fi
if [ -L "$out" ]; then
  die "$out is a symbolic link: give the folder itself as --out"
fi
if [ -e "$out" ]; then
  if [ ! -d "$out" ] || [ -n "$(ls -A -- "$out")" ]; then
    die "$out exists and is not an empty folder: choose a new --out"
  fi
fi
if [ -L "$zip" ]; then
  die "$zip is a symbolic link: choose a new --out"
fi
if [ -e "$zip" ]; then
  die "$zip exists: choose a new --out"
fi
if [ -e "$parent" ] && [ ! -d "$parent" ]; then
  die "$parent is not a folder"
fi
# Each game file is taken as the regular file it is: a link could send the packer anywhere
# (a private key into the public UpdateData.dat), and a device or a pipe has no fixed bytes.
# The 1.00 files of --from are held to the same, since what their deltas leave out is what
# an installation of 1.00 already has.
check_game_files() {
  local folder=$1 kind=$2 name file
  for name in "${GAME_FILES[@]}"; do
    file=$folder/$name
    if [ -L "$file" ]; then
      die "$kind file $file is a symbolic link: put the file itself in the folder"
    elif [ ! -e "$file" ]; then
      die "missing $kind file: $file"
    elif [ ! -f "$file" ]; then
      die "$kind file $file is not a regular file (a folder, a device or a pipe)"
    elif [ ! -r "$file" ]; then
      die "cannot read the $kind file $file"
    elif [ ! -s "$file" ]; then
      die "empty $kind file: $file"
    fi
  done
}
check_game_files "$payload" game
[ -z "$from" ] || check_game_files "$from" "1.00 game"
if [ -n "$password_file" ] && { [ ! -r "$password_file" ] || [ -d "$password_file" ]; }; then
  die "cannot read the password file $password_file"
fi
if [ -n "$pkcs12" ]; then
  if [ -z "$description" ]; then
    caption_version=$(sed -n 's/^#define UPDATER_CAPTION ".* Ver \([0-9.]*\)"$/\1/p' front/player_texts.h)
    [ -n "$caption_version" ] ||
      die "cannot find the updater's version (UPDATER_CAPTION in front/player_texts.h)"
    description="$GAME_TITLE_ROMANISED Update Ver $caption_version"
  fi
  # The signing tool writes the program name in the signature's ASCII form only; other
  # characters would be stored as their UTF-8 bytes, which Windows reads back garbled.
  if ! printable_ascii "$description"; then
    die "--description must be printable ASCII: the signature's program name is stored in its ASCII form, and Windows would show other characters garbled when it asks to run Update.exe elevated"
  fi
fi

# --- the work folders ---------------------------------------------------------------------

# Beside --out, the delivery is put together, so that putting it into place is a rename; in
# the checkout's build folder, Update.exe is built and the trial keeps its Wine session
# (build tools want plain paths, and --out may hold any character). Folders of --out's path
# that this run makes go again on failure.
made_from=
folder=$parent
while [ ! -e "$folder" ] && [ ! -L "$folder" ]; do
  made_from=$folder
  folder=${folder%/*}
  [ -n "$folder" ] || folder=/
done
work='' scratch='' finished='' placed_zip=''
cleanup() {
  end_step
  [ -z "$finished" ] || return 0
  [ -z "$work" ] || rm -rf -- "$work"
  [ -z "$scratch" ] || rm -rf -- "$scratch"
  [ -z "$placed_zip" ] || rm -f -- "$zip"
  if [ -n "$made_from" ]; then
    folder=$parent
    while rmdir -- "$folder" 2>/dev/null && [ "$folder" != "$made_from" ]; do
      folder=${folder%/*}
    done
  fi
}
# Ended from outside: the running step (a build, the packer, the trial under Wine) is ended
# with its whole process group, then the work folders go. The note goes to the caller's
# stderr, also when the signal comes during a build, whose output goes to its log.
exec {caller_stderr}>&2
stop() {
  trap '' INT TERM HUP
  printf '\nrelease: stopped by SIG%s; removing what this run made\n' "$1" >&"$caller_stderr"
  exit "$2"
}
trap cleanup EXIT
trap 'stop INT 130' INT
trap 'stop TERM 143' TERM
trap 'stop HUP 129' HUP

mkdir -p -- "$parent" || die "cannot make the folder $parent"
mkdir -p build
remove_leftovers "$parent" ".$base.release-" refuse
remove_leftovers "$top/build" ".release-" skip
work=$(mktemp -d "$parent/.$base.release-XXXXXX" && printf x) || die "cannot make a folder in $parent"
work=${work%$'\nx'}
claim_work_folder "$work"
scratch=$(mktemp -d "$top/build/.release-XXXXXX")
claim_work_folder "$scratch"
stage=$work/$base
mkdir -- "$stage" "$work/signing"

# Asked before the build, so that a wrong password fails at once.
if [ -n "$pkcs12" ]; then
  signing_open "$pkcs12" "$password_file" "$work/signing"
fi

# --- the steps ----------------------------------------------------------------------------

started=$SECONDS
build_log=$top/build/release-build.log
: >"$build_log"

step() {
  printf '\n[%s/5] %s\n' "$1" "$2"
}

# digest FILE: its SHA-256 in hex, into the variable `hex`.
digest() {
  run_step sha256sum -- "$1" >"$scratch/digest" || die "cannot read $1"
  hex=$(cut -d ' ' -f 1 "$scratch/digest")
  hex=${hex#\\}
}

# describe FILE NAME: its size and SHA-256, on one line.
describe() {
  digest "$1"
  printf '      %-15s %11s bytes  sha256 %s\n' "$2" "$(stat -c %s -- "$1")" "$hex"
}

# build FOLDER PRESET TARGET...: builds the targets in a build folder of this command's own,
# never in the preset's folder, where the test command may be building at the same time. A
# lock beside the folder keeps two releases from building in it at once.
build() {
  local folder=$1 preset=$2
  shift 2
  {
    { [ -f "$folder/CMakeCache.txt" ] ||
        run_step flock "$folder.lock" cmake --preset "$preset" -B "$folder"; } &&
      run_step flock "$folder.lock" cmake --build "$folder" -j "$(nproc)" --target "$@"
  } >>"$build_log" 2>&1 || die "building $* (the $preset preset, in $folder) failed; see $build_log"
}

commit=$(git rev-parse HEAD 2>/dev/null) || commit=
echo "Making the delivery $out"
echo "from $top, commit ${commit:-unknown (not a git checkout)}"
# Untracked files (a payload or a key kept in the checkout, say) do not change the build.
changed=
if [ -n "$commit" ] && [ -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  changed=yes
  echo "note: the checkout has uncommitted changes: this Update.exe cannot be built again from a commit"
fi

# delta_member NAME: makes the delta member of the game file NAME, whose new bytes have the
# SHA-256 `hex`, from its 1.00 file, as $scratch/members/NAME.vcdiff. xdelta3 writes plain
# VCDIFF (-S none: no secondary compression, -A: no application header), with its Adler-32
# of each window, which the updater checks; its source window is the whole 1.00 file (from
# 512 KiB, its smallest, to 2 GiB, its largest), so that content that moved is found, and its
# target windows are 8 MiB, the size the updater's decoder holds in memory. The delta is
# decoded again here: what ships is known to make the new file.
delta_member() {
  local name=$1 new_hex=$hex old=$from/$1 new=$payload/$1 old_hex old_size new_size window
  describe "$old" "  1.00"
  old_hex=$hex
  old_size=$(stat -c %s -- "$old")
  new_size=$(stat -c %s -- "$new")
  window=$old_size
  [ "$window" -ge 524288 ] || window=524288
  [ "$window" -le 2147483648 ] || window=2147483648
  run_step xdelta3 -e -f -9 -S none -A -B "$window" -W 8388608 -s "$old" "$new" \
    "$scratch/delta/$name" 2>"$scratch/xdelta3.err" ||
    die "xdelta3 cannot make the delta of $name: $(cat "$scratch/xdelta3.err")"
  run_step xdelta3 -d -f -s "$old" "$scratch/delta/$name" "$scratch/delta/$name.made" \
    2>"$scratch/xdelta3.err" ||
    die "xdelta3 cannot decode the delta of $name it made: $(cat "$scratch/xdelta3.err")"
  digest "$scratch/delta/$name.made"
  [ "$hex" = "$new_hex" ] ||
    die "the delta of $name does not make $new as hashed above: was it changed during the release?"
  rm -f -- "$scratch/delta/$name.made"
  run_step python3 tools/release/delta_member.py --old-sha256 "$old_hex" --old-size "$old_size" \
    --new-sha256 "$new_hex" --new-size "$new_size" "$scratch/delta/$name" \
    "$scratch/members/$name.vcdiff" || die "cannot write the delta member of $name"
  hex=$new_hex
}

if [ -n "$from" ]; then
  step 1 "Making the deltas from $from (xdelta3) and packing UpdateData.dat (updpack)"
  mkdir -- "$scratch/delta" "$scratch/members"
else
  step 1 "Packing the game files into UpdateData.dat (updpack)"
fi
build build/release-native native updpack
inputs=() pinned=() members=()
for name in "${GAME_FILES[@]}"; do
  describe "$payload/$name" "$name"
  pinned+=("$hex")
  member=$payload/$name
  if [ -n "$from" ]; then
    delta_member "$name"
    whole=$(stat -c %s -- "$payload/$name")
    delta=$(stat -c %s -- "$scratch/members/$name.vcdiff")
    if [ "$delta" -lt "$whole" ]; then
      member=$scratch/members/$name.vcdiff
      printf '      %-15s %11s bytes  delta member, for %s bytes whole\n' "" "$delta" "$whole"
    else
      printf '      %-15s %11s bytes  whole file, for a delta member of %s bytes\n' "" "$whole" \
        "$delta"
    fi
  fi
  inputs+=("$member")
  if [ "$member" = "$payload/$name" ]; then
    members+=("${pinned[-1]}  $name")
  else
    digest "$member"
    members+=("$hex  ${member##*/}")
  fi
done
run_step build/release-native/tools/updpack pack "$stage/UpdateData.dat" "${inputs[@]}" \
  2>"$scratch/updpack.err" || die "$(cat "$scratch/updpack.err")"
# What is built into Update.exe below is what the archive holds: a game file replaced while
# it was read is caught here.
run_step python3 tools/release/member_digests.py "$stage/UpdateData.dat" >"$scratch/members.txt" ||
  die "cannot read back $stage/UpdateData.dat"
for i in "${!GAME_FILES[@]}"; do
  if ! grep -qxF -- "${members[i]}" "$scratch/members.txt"; then
    die "${GAME_FILES[i]} in UpdateData.dat differs from $payload/${GAME_FILES[i]} as hashed above: was it changed during the release?"
  fi
done
describe "$stage/UpdateData.dat" UpdateData.dat

step 2 "Building Update.exe with the game files' SHA-256 built in (the win32 preset)"
# A folder no configure has touched before: one configured before the cross compiler was
# installed builds other bytes without an error. Only Update.exe is built there.
pinned_list="${pinned[0]};${pinned[1]};${pinned[2]}"
run_step cmake --preset win32 -B "$scratch/update" -DUPDATER_PAYLOAD_SHA256="$pinned_list" \
  >>"$build_log" 2>&1 || die "configuring the pinned build in $scratch/update failed; see $build_log"
build "$scratch/update" win32 Update
# A copy: what is signed and compared below stays the same whatever happens to the build.
built=$work/Update.built.exe
cp -- "$scratch/update/front/Update.exe" "$built"
describe "$built" Update.exe
built_hex=$hex
[ -z "$check" ] || build build/release-win32 win32 uidriver

if [ -n "$pkcs12" ]; then
  step 3 "Signing Update.exe with $pkcs12 (Authenticode, SHA-256)"
  signing_sign "$built" "$stage/Update.exe" "$description" "$timestamp"
  signing_close
  signing_verify "$stage/Update.exe" "$built" "$timestamp"
  describe "$stage/Update.exe" signed
  signed_by="signed by $signing_signer"
else
  step 3 "Not signing: no --pkcs12"
  cp -- "$built" "$stage/Update.exe"
  echo "      this is an unsigned delivery: Windows warns players before it runs a program"
  echo "      from the web without a signature"
  signed_by="unsigned"
fi

if [ -n "$check" ]; then
  step 4 "Trying the delivery under Wine on a sample installation${from:+ of $from}"
  mkdir "$scratch/trial"
  status=0
  run_step env TMPDIR="$scratch/trial" python3 tools/release/check_delivery.py \
    --delivery="$stage" --payload="$payload" --driver=build/release-win32/tools/uidriver/uidriver.exe \
    ${from:+--from="$from"} >"$scratch/trial.out" || status=$?
  case $status in
    0) echo "      $(cat "$scratch/trial.out")" ;;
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
run_step python3 tools/release/make_zip.py "$stage" "$work/$base.zip" --top="$base" \
  --time="${zip_time:-0}" || die "cannot write the zip"
# Update.exe is a file like the others: 0644. Windows does not look at the mode, and nothing
# runs it on this machine.
chmod 0644 -- "$stage/Update.exe" "$stage/UpdateData.dat" "$stage/SHA256SUMS" "$work/$base.zip"
chmod 0755 -- "$stage"
describe "$work/$base.zip" "$base.zip"

if [ -d "$out" ]; then
  rmdir -- "$out" || die "cannot replace the empty folder $out"
fi
place "$work/$base.zip" "$zip"
placed_zip=yes
place "$stage" "$out"
finished=yes
rm -rf -- "$work"

printf '\nDone in %d s, %s%s: %s\n' "$((SECONDS - started))" "$signed_by" \
  "${check:+, tried under Wine}" "$out"
for name in Update.exe UpdateData.dat SHA256SUMS; do
  describe "$out/$name" "$name"
done
describe "$zip" "$base.zip"

echo
echo "Built into Update.exe, the SHA-256 of each game file it may write:"
for i in "${!GAME_FILES[@]}"; do
  printf '      %-15s %s\n' "${GAME_FILES[i]}" "${pinned[i]}"
done
if [ -n "$commit" ]; then
  origin=$(git remote get-url origin 2>/dev/null) || origin=$top
  [ -z "$changed" ] || echo "(not for this Update.exe: it was built from uncommitted changes)"
  echo "The same Update.exe (before signing), built again from a clean clone:"
  printf "  git clone %q update-%s && cd update-%s && git checkout -q %s && cmake --preset win32 -B build/release -DUPDATER_PAYLOAD_SHA256='%s' && cmake --build build/release --target Update && sha256sum build/release/front/Update.exe\n" \
    "$origin" "${commit:0:12}" "${commit:0:12}" "$commit" "$pinned_list"
  echo "which prints $built_hex"
fi
rm -rf -- "$scratch"
