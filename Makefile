# The commands a newcomer types on a fresh Debian 12 machine (as root, or with sudo):
#   make bench    installs what is missing, builds corobench-gnu-x64 and runs it under Wine
#   make test     installs what is missing, builds all five configurations and runs every test
#   make report   installs what is missing, builds everything and writes build/report/: each row
#                 against its floor in paired rounds, core cycles, the host's states, phases and
#                 a chart (PASSES=8 runs of each reference program, one at each placement,
#                 sharing ROUND_SECONDS=48 of rounds, RUNS=2 runs of each main program, then more
#                 runs while a figure's interval is wider than ±2 %, up to CAP=540 seconds of
#                 programs); LINES=all times every reference line, the investigations too;
#                 NEIGHBOUR=on runs scripts/neighbour beside it all the while
#                 (NEIGHBOUR=busy=0.8,stretch=1-20,work=memory: settings)

BENCH_CONFIGURATION := corobench-gnu-x64
CONFIGURATIONS := corobench-gnu-x86 corobench-gnu-x64 corobench-ms-x64 corobench-ms-x86 corobench-ms2010-x86
RUNS ?= 2
PASSES ?= 8
ROUND_SECONDS ?= 48
CAP ?= 540
NEIGHBOUR ?=
LINES ?= headline

.PHONY: bench test report
# bench runs one x86-64 program, so it sets up the 64-bit Wine alone, nothing 32-bit. bench and
# report stop the Wine server once done, whether or not they succeeded (--stop leaves it to
# another run whose programs still use it).
bench:
	scripts/install-deps.sh bench
	scripts/setup-wine.sh --64
	( cmake --preset $(BENCH_CONFIGURATION) >/dev/null && \
	  cmake --build --preset $(BENCH_CONFIGURATION) --target corobench && \
	  scripts/wine-run build/$(BENCH_CONFIGURATION)/$(BENCH_CONFIGURATION).exe ); \
	status=$$?; scripts/setup-wine.sh --stop; exit $$status

test:
	scripts/install-deps.sh test
	scripts/test_all.py

# report checks its settings before it installs, sets up or builds anything: where Debian's Python
# cannot yet run the check, as soon as the install has brought it.
REPORT_OPTIONS = --runs $(RUNS) --passes $(PASSES) --seconds $(ROUND_SECONDS) --cap $(CAP) --lines $(LINES) \
  $(if $(NEIGHBOUR),--neighbour=$(filter-out on,$(NEIGHBOUR)))
report:
	if /usr/bin/python3 -c 'import report.cli, report.neighbour' 2>/dev/null; then \
	  scripts/report run --check $(REPORT_OPTIONS); fi
	scripts/install-deps.sh report
	scripts/report run --check $(REPORT_OPTIONS)
	scripts/setup-wine.sh
	( for configuration in $(CONFIGURATIONS); do \
	    cmake --preset $$configuration >/dev/null && \
	    cmake --build --preset $$configuration --target corobench corobench_reference \
      corobench_reference-16 corobench_reference-32 corobench_reference-48 corobench_reference_code || exit 1; \
	  done; \
	  scripts/report run $(REPORT_OPTIONS) ); \
	status=$$?; scripts/setup-wine.sh --stop; exit $$status
