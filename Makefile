# The commands a newcomer types on a fresh Debian 12 machine (as root, or with sudo):
#   make bench    installs what is missing, builds corobench-gnu-x64 and runs it under Wine
#   make test     installs what is missing, builds every configuration and runs every test
#   make report   installs what is missing, builds everything and writes build/report/: each row
#                 against its floor in paired rounds, core cycles, the host's states, phases and
#                 a chart. Its settings go to `scripts/report run` only where given, so that its
#                 defaults hold otherwise (`scripts/report run --help` tells them): PASSES
#                 (--passes) runs of each reference program, one at each placement, sharing
#                 ROUND_SECONDS (--seconds) of rounds; RUNS (--runs) runs of each main program,
#                 then more while a figure's interval is too wide, up to CAP (--cap) seconds of
#                 programs; LINES=all (--lines) times every reference line, the investigations
#                 too; NEIGHBOUR=on runs scripts/neighbour beside it all the while
#                 (NEIGHBOUR=busy=0.8,stretch=1-20,work=memory: settings)
# The configurations are config/*.cmake; config/configurations.py writes CMakePresets.json from
# them before anything is configured.

BENCH_CONFIGURATION := corobench-gnu-x64

.PHONY: bench test report
# bench runs one x86-64 program, so it sets up the 64-bit Wine alone, nothing 32-bit. bench and
# report stop the Wine server once done, whether or not they succeeded (--stop leaves it to
# another run whose programs still use it).
bench:
	scripts/install-deps.sh bench
	/usr/bin/python3 config/configurations.py presets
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
REPORT_OPTIONS = $(strip $(if $(RUNS),--runs $(RUNS)) $(if $(PASSES),--passes $(PASSES)) \
  $(if $(ROUND_SECONDS),--seconds $(ROUND_SECONDS)) $(if $(CAP),--cap $(CAP)) \
  $(if $(LINES),--lines $(LINES)) $(if $(NEIGHBOUR),--neighbour=$(filter-out on,$(NEIGHBOUR))))
report:
	if /usr/bin/python3 -c 'import report.cli, report.neighbour' 2>/dev/null; then \
	  scripts/report run --check $(REPORT_OPTIONS); fi
	scripts/install-deps.sh report
	scripts/report run --check $(REPORT_OPTIONS)
	/usr/bin/python3 config/configurations.py presets
	scripts/setup-wine.sh
	( for configuration in $$(/usr/bin/python3 config/configurations.py names); do \
	    cmake --preset $$configuration >/dev/null && \
	    cmake --build --preset $$configuration --target corobench_report_programs || exit 1; \
	  done; \
	  scripts/report run $(REPORT_OPTIONS) ); \
	status=$$?; scripts/setup-wine.sh --stop; exit $$status
