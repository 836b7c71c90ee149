#!/usr/bin/env bash
# Prepares this machine to run corobench's Windows builds under Wine:
# packages, a 64-bit prefix with its syswow64 half, a persistent wineserver
# and, for the 32-bit programs, whatever runs Wine's 32-bit loader here.
#
#   scripts/setup-wine.sh           set up (or check) everything; idempotent
#   scripts/setup-wine.sh --64      only what 64-bit programs need: wine64, a
#                                   prefix and the server, nothing 32-bit
#   scripts/setup-wine.sh --quiet   print only a diagnosis on failure (with or
#                                   without --64)
#   scripts/setup-wine.sh --stop    stop the wineserver of the prefix and what is
#                                   left of an earlier one, unless a program
#                                   runs there (it then says so and leaves it)
#   scripts/setup-wine.sh --undo    revert the machine-wide changes the set-up
#                                   made (packages, i386 architecture, binfmt)
#
# State lives in ${COROBENCH_WINE_DIR:-<repo>/build/wine}: prefix/, the
# preload libraries, the probes, state.sh (read by wine-run) and setup.log.
# What decides and what changes the machine is in wine_setup.py beside this;
# docs/wine.md tells what persists and how to undo it.
# Exit status: 0 ready, 1 failed (one line of diagnosis on stderr), 2 bad usage.
#
# Most kernels run i386 code themselves; there the 32-bit programs run under
# plain Wine (mode native).  Some are built or booted with 32-bit emulation
# off; there the i386 Wine loader and every 32-bit process it starts run
# under qemu-i386 through binfmt_misc, with an LD_PRELOAD helper for what
# qemu does differently from the kernel (mode qemu).  COROBENCH_WINE_MODE
# chooses: auto (the default) takes whichever the kernel allows, native
# refuses a kernel that cannot, and emulated forces qemu even where the
# kernel could do without it.  Forced on such a kernel, the loader is
# started as 'qemu-i386 wine', which needs no binfmt entry, that is no
# change to the machine, and told not to exec itself again (Wine's loader
# otherwise looks for its preloader and then re-executes itself, which the
# kernel would run natively, program and all); the 32-bit processes Wine
# itself starts then run natively (mode qemu-direct).

set -u -o pipefail

# wine-run sources this file for ready(), so everything up to the argument
# handling at the end must stay free of side effects and cheap.
here=${BASH_SOURCE[0]%/*}
[ "$here" = "${BASH_SOURCE[0]}" ] && here=.
here=$(cd "$here" && pwd)
repo=${here%/*}
state=${COROBENCH_WINE_DIR:-$repo/build/wine}
case $state in /*) ;; *) state=$PWD/$state ;; esac
state=${state%/}
prefix=$state/prefix
src=$here/wine32-preload.c
libname='wine32-preload.so'
log=$state/setup.log
requested=${COROBENCH_WINE_MODE:-auto}

# The COROBENCH_WINE_BIN_DIR, COROBENCH_BINFMT_DIR and COROBENCH_WINE_LOCK
# settings exist for the tests of this script.
winebin=${COROBENCH_WINE_BIN_DIR:-/usr/lib/wine}
wine32=$winebin/wine
wine64=$winebin/wine64
wineserver=$winebin/wineserver
qemu=/usr/bin/qemu-i386
binfmt=${COROBENCH_BINFMT_DIR:-/proc/sys/fs/binfmt_misc}
entry='qemu-i386'
# Debian's interpreter, whatever comes first on PATH.
python=/usr/bin/python3
tools=$here/wine_setup.py

lock_wait=${COROBENCH_WINE_LOCK_TIMEOUT:-900}
# How long a server started with -p may take to settle in its directory.
server_wait=${COROBENCH_WINE_SERVER_WAIT:-30}
case $server_wait in '' | *[!0-9]*) server_wait=30 ;; esac

quiet=0
tried=()

# Remembers a completed step for the diagnosis and the log.
step() {
    tried+=("$1")
    note "$1"
}

usage() {
    echo "usage: ${0##*/} [--quiet] [--64] | --stop | --undo" >&2
    exit 2
}

say() {
    [ "$quiet" = 1 ] || printf 'setup-wine: %s\n' "$*" >&2
    note "$*"
}

note() {
    [ -d "$state" ] && { printf '%s %s\n' "$(date '+%F %T')" "$*" >>"$log"; } 2>/dev/null
    return 0
}

# One line, because this ends up in CTest output where nobody scrolls; never
# folded, so that a path can be copied from it.
die() {
    local msg="setup-wine: cannot run Windows programs under Wine: $1"
    if [ ${#tried[@]} -gt 0 ]; then
        local t
        msg+=" Steps done: "
        for t in "${tried[@]}"; do msg+="$t; "; done
        msg=${msg%; }.
    fi
    [ -n "${2:-}" ] && msg+=" $2"
    [ -s "$log" ] && msg+=" Details: $log."
    note "FAILED: $1"
    printf '%s\n' "$msg" >&2
    exit 1
}

# Every child runs with the lock descriptors closed: wineserver and Wine's
# system processes outlive this script and would otherwise hold the locks
# forever.
run() {
    "$@" 7>&- 9>&-
}

# Runs a step of wine_setup.py; a refusal comes back as its cause and
# remedy, separated by a tab.
decide() {
    local out
    if ! out=$(run "$python" "$tools" "$@" </dev/null); then
        case $out in
            *$'\t'*) die "${out%%$'\t'*}" "${out#*$'\t'}" ;;
            *) die "wine_setup.py $1 failed${out:+: $out}." ;;
        esac
    fi
    printf '%s' "$out"
}

# Runs a command with a time limit, output appended to the log.
logged() {
    local limit=$1
    shift
    note "+ $*"
    run timeout -k 10 "$limit" "$@" </dev/null >>"$log" 2>&1
}

# ------------------------------------------------------------ 32-bit loader

valid_setting() {
    case $requested in auto | native | emulated) return 0 ;; *) return 1 ;; esac
}

# Sets mode from COROBENCH_WINE_MODE and what the kernel can do.
choose_mode() {
    valid_setting ||
        die "COROBENCH_WINE_MODE is '$requested', which is none of auto, native and emulated." \
            "Unset it (auto) or set it to one of those."
    local kernel
    kernel=$(decide probe native "$state/probe/i386-native-exit42") || exit 1
    case $requested/$kernel in
        auto/yes | native/yes) mode=native ;;
        auto/no | emulated/no)
            mode=qemu
            step "the kernel refused a static i386 program, so i386 code goes through qemu-i386"
            ;;
        emulated/yes)
            mode='qemu-direct'
            step "COROBENCH_WINE_MODE=emulated: the 32-bit loader runs under qemu-i386 although the kernel could run it"
            ;;
        native/no)
            die "COROBENCH_WINE_MODE=native, but this kernel cannot execute 32-bit code (it refused a static i386 test program), so the 32-bit programs can only run emulated here." \
                "Unset COROBENCH_WINE_MODE (or set it to auto or emulated) to run them under qemu-i386."
            ;;
    esac
}

binfmt_enabled() {
    local first=
    [ -r "$binfmt/$entry" ] && read -r first <"$binfmt/$entry"
    [ "$first" = enabled ]
}

# ---------------------------------------------------------- preload helper

# How the 32-bit loader is started in this mode.
set_loader32() {
    if [ "$mode" = qemu-direct ]; then
        loader32=("$qemu" "$wine32")
    else
        loader32=("$wine32")
    fi
}

# shellcheck disable=SC2016 # $LIB is for ld.so, not for the shell
# Expands $LIB the way ld.so does for one word size: Debian uses
# lib/<multiarch>, other distributions lib, lib32 or lib64, so ask ld.so.
# The ld.so variables go on the traced program itself (by env inside
# timeout, or through qemu to its guest): set on timeout, they would make
# ld.so trace timeout, a 64-bit program, whatever the word size asked for.
lib_dir_of() {
    local bits=$1 out
    if [ "$bits" = 64 ]; then
        out=$(run timeout 30 env LD_DEBUG=libs LD_LIBRARY_PATH='/@@/$LIB' LD_TRACE_LOADED_OBJECTS=1 \
            /bin/true 2>&1 </dev/null)
    else
        out=$(run timeout 60 env QEMU_SET_ENV='LD_DEBUG=libs,LD_LIBRARY_PATH=/@@/$LIB,LD_TRACE_LOADED_OBJECTS=1' \
            "${loader32[@]}" 2>&1 </dev/null)
    fi
    # The search path lists hwcaps subdirectories too; the shortest entry
    # is the expansion itself.
    printf '%s\n' "$out" | grep -o '/@@/[^:[:space:]]*' | awk '
        { if (best == "" || length($0) < length(best)) best = $0 }
        END { sub("^/@@/", "", best); print best }'
}

build_lib() {
    local bits=$1 dir=$2 out=$state/$2/$libname
    [ -f "$out" ] && [ "$out" -nt "$src" ] && return 0
    mkdir -p "$state/$dir" || die "cannot create $state/$dir."
    logged 120 gcc -m"$bits" -O2 -Wall -shared -fPIC -o "$out.tmp" "$src" ||
        die "building the $bits-bit preload library from $src failed." \
            "gcc-multilib provides the -m32 runtime."
    mv -f "$out.tmp" "$out"
    step "built $dir/$libname"
}

# Asks ld.so (in trace mode, so nothing runs) whether LD_PRELOAD with a
# literal $LIB resolves to our library for that word size.
check_preload() {
    local bits=$1 out pre="$state/\$LIB/$libname"
    if [ "$bits" = 64 ]; then
        out=$(run timeout 30 env LD_PRELOAD="$pre" LD_TRACE_LOADED_OBJECTS=1 /bin/true 2>&1 </dev/null)
    else
        out=$(run timeout 60 env QEMU_SET_ENV="LD_PRELOAD=$pre,LD_TRACE_LOADED_OBJECTS=1" \
            "${loader32[@]}" 2>&1 </dev/null)
    fi
    note "preload check ($bits-bit): $out"
    case $out in *ERROR*) return 1 ;; *"$libname"*) return 0 ;; *) return 1 ;; esac
}

preload_built() {
    [ -n "$LIB32" ] && [ -n "$LIB64" ] &&
        [ "$state/$LIB32/$libname" -nt "$src" ] && [ "$state/$LIB64/$libname" -nt "$src" ]
}

ensure_preload() {
    [ -f "$src" ] || die "$src is missing."
    command -v gcc >/dev/null 2>&1 || die "gcc is missing."
    if [ -z "${LIB32:-}" ] || [ -z "${LIB64:-}" ]; then
        LIB64=$(lib_dir_of 64)
        LIB32=$(lib_dir_of 32)
        [ -n "$LIB32" ] && [ -n "$LIB64" ] && [ "$LIB32" != "$LIB64" ] ||
            die "could not tell what \$LIB expands to for 32- and 64-bit programs (got '$LIB32' and '$LIB64')." \
                "Without distinct directories the 64-bit processes would try to preload the 32-bit helper."
    fi
    build_lib 32 "$LIB32"
    build_lib 64 "$LIB64"
    check_preload 32 && check_preload 64 ||
        die "ld.so does not pick up $state/\$LIB/$libname (expected $LIB32 and $LIB64)."
}

# ------------------------------------------------------------ prefix/server

# wineserver runs with its working directory in server-<dev>-<inode> of the
# prefix, whatever temporary directory the Wine build chooses.
server_tag() {
    local dev ino
    read -r dev ino < <(stat -c '%d %i' "$prefix" 2>/dev/null) || return 1
    printf 'server-%x-%x' "$dev" "$ino"
}

# Sets SERVER_PID and SERVER_DIR from the running wineserver of the prefix.
# The process name is read without a fork, as this runs again and again
# while a new server settles.
find_server() {
    local tag p name cwd
    tag=$(server_tag) || return 1
    for p in /proc/[0-9]*; do
        name=''
        read -r name 2>/dev/null <"$p/comm" || continue
        case $name in wineserver*) ;; *) continue ;; esac
        cwd=$(readlink "$p/cwd" 2>/dev/null) || continue
        if [ "${cwd##*/}" = "$tag" ]; then
            SERVER_PID=${p#/proc/}
            SERVER_DIR=$cwd
            return 0
        fi
    done
    return 1
}

# 'wineserver -p' returns as soon as the server has forked, while the server
# may still be in the prefix rather than in its server directory, where
# find_server recognises it; so it is looked for until it is there or
# server_wait seconds have passed.
wait_for_server() {
    local deadline=$((SECONDS + server_wait))
    until find_server; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

# -ef follows /proc/PID/cwd without a fork, and fails once the process is
# gone or the pid belongs to something else.
server_alive() {
    [ -n "${SERVER_PID:-}" ] && [ -n "${SERVER_DIR:-}" ] &&
        [ "/proc/$SERVER_PID/cwd" -ef "$SERVER_DIR" ]
}

wine_env() {
    export WINEPREFIX=$prefix
    export WINEDEBUG=${WINEDEBUG--all}
    case ${mode:-} in qemu*) export QEMU_SET_ENV="LD_PRELOAD=$state/\$LIB/$libname" ;; esac
    # Gecko and Mono are not packaged, so asking for them only costs time;
    # winedbg would turn a failure here into a long register dump.
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe,winedbg.exe=d"
    unset DISPLAY WAYLAND_DISPLAY
}

# Every run of programs holds $state/.users.lock shared while they run (see
# wine-run); stopping the server or making the prefix anew takes it
# exclusively, so that neither ends another run's programs.
users_lock() {
    exec 7>>"$state/.users.lock" || die "cannot open $state/.users.lock."
    flock "$@" 7
}

# 'wineserver -k' for the prefix, then whatever is left of the prefix's Wine:
# a server whose prefix was removed under it, or the processes of a server
# that was killed.
stop_server() {
    [ -d "$prefix" ] && (wine_env && run timeout -k 5 30 "$wineserver" -k </dev/null >/dev/null 2>&1)
    decide stop "$prefix"
}

stop_all() {
    [ -x "$python" ] || die "$python is missing." "As root: apt-get install python3-minimal."
    if [ -d "$state" ]; then
        decide check-state "$state"
        if ! users_lock -x -n; then
            say "left the wineserver of $prefix running: another run's programs are using $state (they hold $state/.users.lock)"
            return 0
        fi
    fi
    load_state
    stop_server
    [ -f "$state/state.sh" ] && SERVER_PID='' && SERVER_DIR='' && save_state
    return 0
}

# Makes the prefix anew, for programs of the given word size.
make_prefix() {
    local need=$1
    users_lock -x -w "$lock_wait" ||
        die "programs of another run have been using $state for more than $lock_wait s, and the prefix must be made anew under them." \
            "Run again once they have finished."
    say "creating the Wine prefix $prefix (about 20 s)"
    stop_server
    SERVER_PID='' SERVER_DIR=''
    rm -rf "$prefix"
    (
        wine_env
        # wineboot starts syswow64's rundll32 to make the 32-bit half
        # whenever the 32-bit loader is installed.  Under qemu without the
        # preload helper that alone takes minutes, which programs of 64 bits
        # must not wait for: qemu-i386 stops at once on an unknown CPU model,
        # and wineboot goes on without that half (on a kernel that runs
        # i386 code, qemu is not involved and the half is made as usual).
        [ "$need" = 64 ] && export QEMU_CPU=none-for-64-bit-only
        logged 600 "$wine64" wineboot --init ||
            exit 1
        # Let that (non-persistent) server write the registry and exit, so
        # the prefix on disk is complete before it is marked ready.
        logged 120 "$wineserver" -w || logged 30 "$wineserver" -k
        exit 0
    ) || die "'wine64 wineboot --init' failed or timed out after 600 s."
    step "created $prefix with wine64 wineboot --init"
    [ -f "$prefix/system.reg" ] && [ -f "$prefix/drive_c/windows/system32/kernel32.dll" ] ||
        die "wineboot finished but $prefix lacks system.reg or the 64-bit system32 files."
    [ "$need" = 64 ] || [ -f "$prefix/drive_c/windows/syswow64/kernel32.dll" ] ||
        die "wineboot finished but $prefix lacks the 32-bit syswow64 files."
    touch "$prefix/.corobench-ready"
}

ensure_prefix() {
    [ -f "$prefix/.corobench-ready" ] && [ -f "$prefix/system.reg" ] && return 0
    make_prefix "$1"
}

# A prefix made for 64-bit programs alone has an empty syswow64 (wineboot
# could not start the 32-bit loader), and 'wineboot --update' does not fill
# it: the 32-bit loader then stops at "could not load kernel32.dll".  So such
# a prefix is made again, now with its 32-bit half.
ensure_prefix32() {
    if [ ! -f "$prefix/drive_c/windows/syswow64/kernel32.dll" ]; then
        say "the prefix was made for 64-bit programs only; making it again with its 32-bit half"
        make_prefix 32
    fi
    ensure_server
    local rc
    (wine_env && logged 300 "${loader32[@]}" cmd /c exit 7)
    rc=$?
    [ $rc = 7 ] ||
        die "the 32-bit loader (${loader32[*]}) could not run syswow64 cmd.exe in $prefix (exit status $rc, expected 7)."
    step "ran 32-bit cmd.exe"
    touch "$prefix/.corobench-ready32"
}

ensure_server() {
    server_alive && return 0
    find_server && return 0
    (wine_env && logged 60 "$wineserver" -p) ||
        die "starting '$wineserver -p' for $prefix failed."
    wait_for_server ||
        die "'$wineserver -p' returned, but no wineserver of $prefix had settled in its server directory $server_wait s later." \
            "See whether a wineserver runs at all (ps -C wineserver64) and what $log says; COROBENCH_WINE_SERVER_WAIT sets the wait."
    # The first client of a new server boots the session and starts
    # services.exe and friends, which inherit its stdio and stay; doing
    # that here with /dev/null keeps them off a test's pipes.
    (wine_env && logged 120 "$wine64" cmd /c exit 0) ||
        die "starting the Wine session (wine64 cmd /c exit 0) failed."
    step "started wineserver $SERVER_PID"
}

# ------------------------------------------------------------------ state

load_state() {
    # shellcheck disable=SC2034 # PRELOAD and PREFIX are read by wine-run
    MODE='' REQUESTED='' LIB32='' LIB64='' PRELOAD='' PREFIX='' SERVER_PID='' SERVER_DIR=''
    # shellcheck source=/dev/null
    [ -f "$state/state.sh" ] && . "$state/state.sh"
    return 0
}

# MODE and REQUESTED say how 32-bit programs were set up, and under which
# COROBENCH_WINE_MODE; both stay empty until they have been.
save_state() {
    {
        printf 'MODE=%q\nREQUESTED=%q\n' "$MODE" "$REQUESTED"
        printf 'LIB32=%q\nLIB64=%q\n' "$LIB32" "$LIB64"
        printf 'PRELOAD=%q\n' "$state/\$LIB/$libname"
        printf 'PREFIX=%q\n' "$prefix"
        printf 'SERVER_PID=%q\nSERVER_DIR=%q\n' "$SERVER_PID" "$SERVER_DIR"
    } >"$state/state.sh.tmp" && mv -f "$state/state.sh.tmp" "$state/state.sh"
}

# Whether programs of the given word size (32 by default) can run as things
# are.  Cheap enough to run before every program: no locks, no processes.
# 32-bit programs need the set-up made under the current COROBENCH_WINE_MODE,
# so a change of the setting sets up again.
ready() {
    local need=${1:-32}
    load_state
    valid_setting || return 1
    # Wine runs a prefix for its owner alone.
    [ -O "$state" ] && [ -x "$wine64" ] && [ -f "$prefix/.corobench-ready" ] || return 1
    if [ "$need" = 32 ]; then
        [ "$REQUESTED" = "$requested" ] && [ -x "$wine32" ] && [ -f "$prefix/.corobench-ready32" ] ||
            return 1
        case $MODE in
            native) ;;
            qemu) binfmt_enabled && preload_built || return 1 ;;
            qemu-direct) [ -x "$qemu" ] && preload_built || return 1 ;;
            *) return 1 ;;
        esac
    fi
    server_alive
}

say_ready() {
    if [ "$1" = 32 ]; then
        say "ready: 32-bit code runs $(describe_mode "$MODE"), prefix $prefix, wineserver pid $SERVER_PID"
    else
        say "ready for 64-bit programs: prefix $prefix, wineserver pid $SERVER_PID"
    fi
}

describe_mode() {
    case $1 in
        native) echo "natively" ;;
        qemu) echo "under qemu-i386 through binfmt_misc" ;;
        qemu-direct) echo "under qemu-i386 started directly (COROBENCH_WINE_MODE=emulated)" ;;
        *) echo "not set up yet" ;;
    esac
}

setup() {
    local need=$1
    [ -x "$python" ] || die "$python is missing." "As root: apt-get install python3-minimal."
    decide check-state "$state"
    mkdir -p "$state/probe" || die "cannot create the state directory $state."
    exec 9>>"$state/.lock" || die "cannot open $state/.lock."
    if ! flock -w "$lock_wait" 9; then
        die "another setup held $state/.lock for more than $lock_wait s."
    fi
    # Whoever held the lock may have finished the job meanwhile.
    ready "$need" && return 0
    load_state
    note "setup started (pid $$) for $need-bit programs"

    mode=''
    if [ "$need" = 32 ]; then
        choose_mode
        set_loader32
    else
        valid_setting ||
            die "COROBENCH_WINE_MODE is '$requested', which is none of auto, native and emulated." \
                "Unset it (auto) or set it to one of those."
    fi
    decide check-state "$state" "$mode"
    # Packages, the i386 architecture and binfmt_misc, as root or through
    # sudo, each change said on stderr and recorded for --undo.
    decide machine "$need" "$mode" "$state"

    case $mode in qemu*) ensure_preload ;; esac
    ensure_prefix "$need"
    ensure_server
    if [ "$need" = 32 ]; then
        ensure_prefix32
        MODE=$mode REQUESTED=$requested
    fi
    save_state
    say_ready "$need"
}

[ "${BASH_SOURCE[0]}" = "$0" ] || return 0

need=32
while [ $# -gt 0 ]; do
    case $1 in
        -q | --quiet) quiet=1 ;;
        --64) need=64 ;;
        --stop)
            [ $# = 1 ] || usage
            stop_all
            exit 0
            ;;
        --undo)
            [ $# = 1 ] || usage
            [ -x "$python" ] || die "$python is missing." "As root: apt-get install python3-minimal."
            decide undo
            exit 0
            ;;
        *) usage ;;
    esac
    shift
done

if ready "$need"; then
    say_ready "$need"
    exit 0
fi
setup "$need"
exit 0
