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
#   scripts/setup-wine.sh --stop    stop the wineserver of the prefix
#
# State lives in ${COROBENCH_WINE_DIR:-<repo>/build/wine}: prefix/, the
# preload libraries, the probes, state.sh (read by wine-run) and setup.log.
# Exit status: 0 ready, 1 failed (a diagnosis is on stderr), 2 bad usage.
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
# change to the machine; the 32-bit processes Wine itself starts then run
# natively (mode qemu-direct).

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

# Machine-wide steps (apt, binfmt_misc) are serialised across state dirs too,
# and only taken when there is something to change.
global_lock=${COROBENCH_WINE_LOCK:-/tmp/corobench-wine-setup.lock}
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
    echo "usage: ${0##*/} [--quiet] [--64] | --stop" >&2
    exit 2
}

say() {
    [ "$quiet" = 1 ] || printf 'setup-wine: %s\n' "$*" >&2
    note "$*"
}

note() {
    [ -d "$state" ] && printf '%s %s\n' "$(date '+%F %T')" "$*" >>"$log" 2>/dev/null
    return 0
}

# One paragraph, because this ends up in CTest output where nobody scrolls.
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
    printf '%s\n' "$msg" | fold -s -w 100 >&2
    exit 1
}

# Every child runs with the lock descriptors closed: wineserver and Wine's
# system processes outlive this script and would otherwise hold the locks
# forever.
run() {
    "$@" 8>&- 9>&-
}

# Runs a command with a time limit, output appended to the log.
logged() {
    local limit=$1
    shift
    note "+ $*"
    run timeout -k 10 "$limit" "$@" </dev/null >>"$log" 2>&1
}

# Sets $root to the command prefix that gives root, or fails.
find_root() {
    if [ "$(id -u)" = 0 ]; then
        root=()
    elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
        root=(sudo -n)
    else
        return 1
    fi
}

# Takes the machine-wide lock, once, before the first machine-wide change.
machine_lock() {
    [ "${machine_locked:-0}" = 1 ] && return 0
    exec 8>>"$global_lock" || die "cannot open $global_lock."
    flock -w "$lock_wait" 8 || die "another setup held $global_lock for more than $lock_wait s."
    machine_locked=1
}

machine_unlock() {
    [ "${machine_locked:-0}" = 1 ] || return 0
    flock -u 8
    exec 8>&-
    machine_locked=0
}

# ---------------------------------------------------------------- packages

# What programs of the given word size need, in the given mode: the 32-bit
# loader only for 32-bit programs, qemu and the -m32 runtime for the helper
# only where they run emulated.
wanted_packages() {
    local need=$1 how=$2
    echo wine
    echo wine64
    [ "$need" = 32 ] || return 0
    echo wine32:i386
    case $how in qemu*) echo qemu-user; echo gcc-multilib ;; esac
}

needs_i386_architecture() {
    [ "$1" = 32 ] &&
        ! dpkg --print-foreign-architectures 2>/dev/null | grep -qx i386 &&
        [ "$(dpkg --print-architecture 2>/dev/null)" != i386 ]
}

missing_packages() {
    local need=$1 how=$2 p
    needs_i386_architecture "$need" && echo "i386-architecture"
    for p in $(wanted_packages "$need" "$how"); do
        dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed ||
            echo "$p"
    done
}

ensure_packages() {
    local need=$1 how=$2 missing
    local -a want
    mapfile -t want < <(wanted_packages "$need" "$how")
    command -v dpkg-query >/dev/null 2>&1 ||
        die "dpkg is not available, so the Debian packages cannot be checked or installed." \
            "Install by hand what these Debian packages hold: ${want[*]}."
    missing=$(missing_packages "$need" "$how" | tr '\n' ' ')
    [ -z "$missing" ] && return 0

    local add_arch=''
    needs_i386_architecture "$need" && add_arch='dpkg --add-architecture i386 && '
    find_root ||
        die "not installed: $missing(needed to run $need-bit programs here), and this user can neither act as root nor use sudo without a password." \
            "Run the same command once as root, or have root run '${add_arch}apt-get update && apt-get install --no-install-recommends ${want[*]}'."
    machine_lock
    # Whoever held the lock may have installed them meanwhile.
    missing=$(missing_packages "$need" "$how" | tr '\n' ' ')
    [ -z "$missing" ] && return 0

    say "installing missing packages: $missing(this takes a few minutes)"
    step "found missing: $missing"
    if needs_i386_architecture "$need"; then
        run "${root[@]}" dpkg --add-architecture i386 >>"$log" 2>&1 ||
            die "'dpkg --add-architecture i386' failed."
        step "added the i386 architecture"
    fi
    export DEBIAN_FRONTEND=noninteractive
    logged 900 "${root[@]}" apt-get -o DPkg::Lock::Timeout=300 update ||
        die "'apt-get update' failed or timed out after 900 s." "Is a Debian mirror reachable?"
    step "apt-get update"
    logged 1800 "${root[@]}" apt-get -o DPkg::Lock::Timeout=300 install -y --no-install-recommends \
        "${want[@]}" ||
        die "'apt-get install ${want[*]}' failed or timed out after 1800 s."
    step "apt-get install ${want[*]}"
    missing=$(missing_packages "$need" "$how" | tr '\n' ' ')
    [ -z "$missing" ] || die "still not installed after apt-get: $missing."
}

# ------------------------------------------------------------------ probes

# A 96-byte static i386 ELF doing exit(42), written out by hand so that the
# check needs no compiler.  The "native" copy has the last EI_PAD byte set:
# the kernel's ELF loader ignores it but a binfmt_misc magic (which expects
# zero padding) does not match, so it tells whether the kernel itself runs
# 32-bit code even when qemu is already registered.
write_probe() {
    local pad=$1 out=$2
    {
        printf '\177ELF\001\001\001\000\000\000\000\000\000\000\000'"$pad"
        # e_type EXEC, e_machine 386, entry 0x08048054, one program header
        printf '\002\000\003\000\001\000\000\000\124\200\004\010\064\000\000\000'
        printf '\000\000\000\000\000\000\000\000\064\000\040\000\001\000\000\000\000\000\000\000'
        # PT_LOAD of the whole 96-byte file at 0x08048000, r-x
        printf '\001\000\000\000\000\000\000\000\000\200\004\010\000\200\004\010'
        printf '\140\000\000\000\140\000\000\000\005\000\000\000\000\020\000\000'
        # mov eax, 1; mov ebx, 42; int 0x80
        printf '\270\001\000\000\000\273\052\000\000\000\315\200'
    } >"$out.tmp" && chmod 755 "$out.tmp" && mv -f "$out.tmp" "$out"
}

probe() {
    run timeout -k 5 30 "$1" </dev/null >/dev/null 2>&1
    [ $? = 42 ]
}

valid_setting() {
    case $requested in auto | native | emulated) return 0 ;; *) return 1 ;; esac
}

# Sets mode from COROBENCH_WINE_MODE and what the kernel can do.
choose_mode() {
    valid_setting ||
        die "COROBENCH_WINE_MODE is '$requested', which is none of auto, native and emulated." \
            "Unset it (auto) or set it to one of those."
    [ -f "$state/probe/i386-native-exit42" ] || write_probe '\001' "$state/probe/i386-native-exit42"
    local kernel=no
    probe "$state/probe/i386-native-exit42" && kernel=yes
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

# -------------------------------------------------------------- binfmt_misc

binfmt_enabled() {
    local first=
    [ -r "$binfmt/$entry" ] && read -r first <"$binfmt/$entry"
    [ "$first" = enabled ]
}

# The qemu mode needs binfmt_misc.  Checked before anything is installed, so
# that a kernel which can run 32-bit code in neither way stops here with
# nothing half done.
ensure_binfmt_misc() {
    [ -e "$binfmt/register" ] && return 0
    local root
    find_root ||
        die "this kernel cannot execute 32-bit code, and binfmt_misc, through which qemu-i386 would run it, is not mounted at $binfmt; only root can mount it." \
            "Run the same command once as root, or mount binfmt_misc there on the host. 'make bench' and the 64-bit programs need neither."
    machine_lock
    [ -e "$binfmt/register" ] && return 0
    run "${root[@]}" mount -t binfmt_misc binfmt_misc "$binfmt" >>"$log" 2>&1 ||
        die "this kernel can run the 32-bit programs neither itself (it refused a static i386 test program) nor through qemu-i386, since binfmt_misc cannot be mounted at $binfmt (is it built into the kernel?)." \
            "Boot a kernel with 32-bit emulation on (CONFIG_IA32_EMULATION, without ia32_emulation=0) or with binfmt_misc. 'make bench' and the 64-bit programs need neither."
    step "mounted binfmt_misc"
}

ensure_binfmt() {
    local root
    find_root || root=(false)
    [ -f "$state/probe/i386-exit42" ] || write_probe '\000' "$state/probe/i386-exit42"
    if probe "$state/probe/i386-exit42"; then
        return 0
    fi
    machine_lock
    if [ -e "$binfmt/$entry" ]; then
        if binfmt_enabled; then
            # Registered but not working (interpreter gone?): replace it.
            run "${root[@]}" sh -c "echo -1 > $binfmt/$entry" 2>>"$log"
            step "removed a non-working binfmt entry $entry"
        else
            run "${root[@]}" sh -c "echo 1 > $binfmt/$entry" 2>>"$log"
            step "enabled the binfmt entry $entry"
        fi
    fi
    if [ ! -e "$binfmt/$entry" ]; then
        [ -x "$qemu" ] || die "$qemu is missing although qemu-user is installed."
        # Matches i386 ELF executables and PIEs.  Flag F opens qemu now, so
        # the entry keeps working for processes in another mount namespace
        # or chroot.  No P: qemu then gets the full path as argv[0], which
        # is all Wine's loader looks at, and it works on kernels that lack
        # the AT_FLAGS hint for P.  No O/C: nothing here is unreadable or
        # setuid.
        local rule=":$entry:M::"
        rule+='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
        rule+=':\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
        rule+=":$qemu:F"
        # shellcheck disable=SC2016
        run "${root[@]}" sh -c 'printf "%s" "$1" > "$2"' sh "$rule" "$binfmt/register" 2>>"$log" ||
            die "registering $qemu for i386 ELF in $binfmt/register failed." \
                "Run as root, or register it on the host (flags F)."
        step "registered binfmt entry $entry -> $qemu"
    fi
    probe "$state/probe/i386-exit42" ||
        die "a static i386 test program still does not run through binfmt_misc and $qemu." \
            "Check $binfmt/$entry and that $qemu runs."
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

stop_server() {
    [ -d "$prefix" ] || return 0
    (wine_env && run timeout -k 5 30 "$wineserver" -k </dev/null >/dev/null 2>&1)
    return 0
}

# Makes the prefix anew, for programs of the given word size.
make_prefix() {
    local need=$1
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
    [ -x "$wine64" ] && [ -f "$prefix/.corobench-ready" ] || return 1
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
    # The path ends up in LD_PRELOAD (split at spaces and colons) and in
    # QEMU_SET_ENV (split at commas).
    case $state in *[[:space:]:,]*)
        die "the state directory '$state' contains a space, colon or comma, which LD_PRELOAD or QEMU_SET_ENV cannot carry." \
            "Set COROBENCH_WINE_DIR to a plain path." ;;
    esac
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
        [ "$mode" = qemu ] && ensure_binfmt_misc
        set_loader32
    else
        valid_setting ||
            die "COROBENCH_WINE_MODE is '$requested', which is none of auto, native and emulated." \
                "Unset it (auto) or set it to one of those."
    fi
    ensure_packages "$need" "$mode"
    [ "$mode" = qemu ] && ensure_binfmt
    machine_unlock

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
            load_state
            stop_server
            [ -f "$state/state.sh" ] && SERVER_PID='' && SERVER_DIR='' && save_state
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
