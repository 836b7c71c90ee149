#!/bin/sh
# Sets Wine up for corobench's programs: scripts/wine setup, stop and undo under the name the
# Makefile and docs/wine.md use.   Usage: setup-wine.sh [--quiet] [--64] | --stop | --undo
case $1 in
--stop) shift; verb=stop ;;
--undo) shift; verb=undo ;;
*) verb=setup ;;
esac
exec /usr/bin/python3 "$(dirname "$0")/wine" "$verb" "$@"
