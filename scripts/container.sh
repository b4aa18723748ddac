# shellcheck shell=sh disable=SC2154 # $root, $work and $logs are the sourcing script's
# A Debian root as a container with systemd-nspawn, for the scripts that check the package on
# a real system: sourced, with $root (the root folder), $work (where the container's state
# files go) and $logs set. The container is booted without registering with machined (it is
# not there on every host) and reached with nsenter; its state lives in files, so the helpers
# also work from the subshells that step runs. Extra options for systemd-nspawn: $nspawn_opts.

debian_mirror() {
  mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources \
    2>/dev/null | grep -o 'https\?://[^ ]*/debian/\?\( \|$\)' | head -n1 | tr -d ' ')
  echo "${MIRROR:-${mirror:-http://deb.debian.org/debian}}"
}

# step NAME FUNCTION...: runs FUNCTION in a subshell that stops at its first failing command,
# with its output in $logs/NAME.log, then prints PASS or FAIL and the lines of the output that
# begin with "» " (the step's figures). Counts failures in $failed and leaves FUNCTION's exit
# status in $rc. Call it as a plain command: in a condition or beside && or ||, the shell
# ignores set -e within, and a step would go on past its failures.
step() {
  name=$1
  shift
  started=$(date +%s)
  set +e
  (
    set -e
    "$@"
  ) >"$logs/$name.log" 2>&1 </dev/null
  rc=$?
  set -e
  took=$(($(date +%s) - started))
  if [ "$rc" -eq 0 ]; then
    echo "PASS $name ($took s)"
  else
    echo "FAIL $name (exit $rc after $took s): see $logs/$name.log"
    failed=$((failed + 1))
  fi
  sed -n 's/^» /     /p' "$logs/$name.log"
}

# in_root COMMAND: a shell command in the root, not booted, without a network.
in_root() {
  # shellcheck disable=SC2086 # $nspawn_opts holds options
  systemd-nspawn -q --keep-unit --register=no --as-pid2 --private-network --console=pipe \
    ${nspawn_opts:-} -D "$root" --setenv=DEBIAN_FRONTEND=noninteractive --setenv=HOME=/root \
    /bin/sh -ec "$1" </dev/null
}

# boot: boots the root, without a network but loopback, and waits until its systemd has
# finished starting up. The console goes to $logs/console.log; systemd-nspawn's exit status,
# once it has ended, to $work/nspawn.status.
boot() {
  rm -f "$work/nspawn.status" "$work/nspawn.pid" "$work/init.pid"
  (
    # shellcheck disable=SC2086 # $nspawn_opts holds options
    systemd-nspawn -q --keep-unit --register=no --private-network -b ${nspawn_opts:-} \
      -D "$root" </dev/null >>"$logs/console.log" 2>&1 &
    echo $! >"$work/nspawn.pid"
    status=0
    wait $! || status=$?
    echo "$status" >"$work/nspawn.status"
  ) &
  # systemd-nspawn's child becomes the container's systemd; until it answers, the state is
  # "offline".
  i=0
  state=offline
  while [ "$state" = offline ] && [ $i -lt 180 ]; do
    sleep 1
    i=$((i + 1))
    init=$(pgrep -P "$(cat "$work/nspawn.pid" 2>/dev/null || echo 0)" | head -n1 || true)
    [ -n "$init" ] || continue
    echo "$init" >"$work/init.pid"
    state=$(timeout 180 nsenter -t "$init" -m -u -i -n -p systemctl is-system-running --wait || true)
  done
  echo "» system state: $state (after $i s)"
  case "$state" in running | degraded) ;; *) return 1 ;; esac
}

# in_boot COMMAND: a shell command in the booted container, as root with a clean environment.
in_boot() {
  nsenter -t "$(cat "$work/init.pid")" -m -u -i -n -p env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root TERM=dumb DEBIAN_FRONTEND=noninteractive /bin/sh -ec "$1" </dev/null
}

# wait_boot_exit: waits up to 2 minutes for systemd-nspawn to end (the container powered off or
# rebooted: it exits with 133 on a reboot) and sets $nspawn_status.
wait_boot_exit() {
  i=0
  while [ ! -f "$work/nspawn.status" ] && [ $i -lt 240 ]; do
    sleep 0.5
    i=$((i + 1))
  done
  nspawn_status=$(cat "$work/nspawn.status" 2>/dev/null || echo "none: still running")
}

# shutdown_boot: powers a booted container off; asks systemd-nspawn (SIGTERM) when its systemd
# does not, and kills it when neither has ended it in 2 minutes.
shutdown_boot() {
  [ -f "$work/nspawn.pid" ] && [ ! -f "$work/nspawn.status" ] || return 0
  in_boot 'systemctl poweroff --no-block' 2>/dev/null || kill -TERM "$(cat "$work/nspawn.pid")" || true
  wait_boot_exit
  [ -f "$work/nspawn.status" ] || kill -KILL "$(cat "$work/nspawn.pid")" 2>/dev/null || true
  echo "» container powered off (systemd-nspawn: $nspawn_status)"
}
