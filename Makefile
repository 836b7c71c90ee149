# The two commands a newcomer types on a fresh Debian 12 machine (as root, or with sudo):
#   make bench   installs what is missing, builds corobench-gnu-x64 and runs it under Wine
#   make test    installs what is missing, builds all five configurations and runs every test

BENCH_CONFIGURATION := corobench-gnu-x64

.PHONY: bench test
bench:
	scripts/install-deps.sh bench
	cmake --preset $(BENCH_CONFIGURATION) >/dev/null
	cmake --build --preset $(BENCH_CONFIGURATION) --target corobench
	scripts/wine-run build/$(BENCH_CONFIGURATION)/$(BENCH_CONFIGURATION).exe

test:
	scripts/install-deps.sh test
	scripts/test-all.sh
