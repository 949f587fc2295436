# shellcheck shell=bash
# Sourced by tools/release.sh: how it runs its long steps, claims its work folders, finds those
# of an earlier run that was killed, and puts the finished delivery in place.
#
# A long step (a build, the packer, the trial under Wine) runs in a session of its own, in the
# background, while the script waits for it. Bash runs a trap only between commands, never
# during a foreground one; waiting this way, a signal to the script is acted on at once, and
# ending the step's process group ends its compilers or the trial's Python with it.
#
# A work folder records the process that made it (its number and start time). A run that was
# killed outright (SIGKILL, a crash) leaves its folders behind; the next run finds them by
# their names, sees that their process is gone, ends what their trial left running and
# removes them.
#
# The caller defines die MESSAGE (prints it on stderr and ends the release), and
# caller_stderr, a descriptor that its steps do not inherit.

step_pid=''

# The fields of /proc/PID/stat after the command name, into the array `stat_fields` (empty
# when the process is gone). Field 3 of proc(5) is stat_fields[0].
read_process_stat() {
  stat_fields=()
  local line
  [[ $1 =~ ^[0-9]+$ ]] || return 0
  { read -r line <"/proc/$1/stat"; } 2>/dev/null || return 0
  read -r -a stat_fields <<<"${line##*) }"
}

# process_start PID: the process's start time (clock ticks after boot), or nothing when no
# such process runs. With the number it names one process for good.
process_start() {
  read_process_stat "$1"
  printf '%s' "${stat_fields[19]:-}"
}

# run_step COMMAND...: runs COMMAND in a session of its own; returns its exit status. The
# step gets no copy of the caller's stderr kept aside (caller_stderr): a Wine server that
# outlives the step would hold the caller's pipe open.
run_step() {
  # shellcheck disable=SC2154 # set by the caller, as said above
  setsid "$@" {caller_stderr}>&- &
  step_pid=$!
  local status=0
  wait "$step_pid" || status=$?
  step_pid=''
  return "$status"
}

# end_step: ends the running step, if any: SIGTERM to its process group, up to 10 s to finish
# (the trial removes its Wine session and Xvfb), then SIGKILL to whatever is left of it.
end_step() {
  [ -n "$step_pid" ] || return 0
  kill -TERM -- "-$step_pid" 2>/dev/null || kill -TERM "$step_pid" 2>/dev/null || true
  local tenths=0
  while [ "$tenths" -lt 100 ]; do
    read_process_stat "$step_pid"
    [ "${stat_fields[0]:-Z}" != Z ] || break
    sleep 0.1
    tenths=$((tenths + 1))
  done
  kill -KILL -- "-$step_pid" 2>/dev/null || true
  wait "$step_pid" 2>/dev/null || true
  step_pid=''
}

# claim_work_folder FOLDER: records this run as the folder's maker.
claim_work_folder() {
  printf '%s %s\n' "$$" "$(process_start "$$")" >"$1/.owner"
}

# The trial's Xvfb and Wine server, when its run was killed before it could end them. An Xvfb
# is ended only when its output still goes to the log in that folder: its process number may
# belong to another program by now.
end_leftover_trial() {
  local pid_file session pid
  for pid_file in "$1"/trial/*/xvfb.pid; do
    [ -f "$pid_file" ] || continue
    session=${pid_file%/xvfb.pid}
    pid=
    read -r pid <"$pid_file" || true
    if [[ $pid =~ ^[0-9]+$ ]] &&
       [ "$(readlink "/proc/$pid/fd/1" 2>/dev/null)" = "$session/xvfb.log" ]; then
      kill -TERM "$pid" 2>/dev/null || true
    fi
    if command -v wineserver >/dev/null 2>&1; then
      WINEPREFIX=$session/prefix TMPDIR=$session wineserver -k </dev/null >/dev/null 2>&1 || true
    fi
  done
}

# remove_leftovers FOLDER PREFIX BUSY: removes the work folders FOLDER/PREFIX* whose run was
# killed. One whose run is still going is refused (BUSY=refuse: it is making the same
# delivery) or left alone (BUSY=skip). A folder that records no maker is an earlier run's
# once it is a minute old (a run records itself right after making its folder).
remove_leftovers() {
  local folder owner pid
  for folder in "$1/$2"*; do
    if [ ! -d "$folder" ] || [ -L "$folder" ]; then
      continue
    fi
    owner=
    if [ -f "$folder/.owner" ]; then
      read -r owner <"$folder/.owner" || true
      pid=${owner%% *}
      if [ -n "$owner" ] && [ "$(process_start "$pid")" = "${owner#* }" ]; then
        [ "$3" = skip ] && continue
        die "another release (process $pid) is making the same delivery in $folder: let it finish, or end it first"
      fi
    elif [ -z "$(find "$folder" -maxdepth 0 -mmin +1)" ]; then
      continue
    fi
    end_leftover_trial "$folder"
    rm -rf -- "$folder"
    printf 'note: removed %s, left by an earlier release that was killed%s\n' "$folder" \
      "${owner:+ (process ${owner%% *})}"
  done
}

# place FROM TO: renames FROM to TO in one step that fails if anything is at TO by then (a
# file or folder made there during the run is never replaced).
place() {
  local problem
  problem=$(mv --no-clobber -T -- "$1" "$2" 2>&1) || true
  # mv --no-clobber skips with status 0 when the name is taken: what counts is where FROM is.
  if [ -e "$1" ] || [ -L "$1" ]; then
    die "cannot put $2 in place: ${problem:-something else appeared at that name during the release; nothing was replaced}"
  fi
}
