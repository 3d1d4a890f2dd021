# Thin wrapper over the CMake presets. Every target installs what is missing
# first (scripts/bootstrap), so these commands work on a fresh Debian machine.
.PHONY: all build tools run test bench clean

all: build

build:
	scripts/bootstrap
	cmake --preset default
	cmake --build --preset default

# Only the two programs, for the main job: the tests and benchmarks are most
# of the build and the run needs none of them.
tools:
	scripts/bootstrap
	@echo "== configuring (build/default)"
	cmake --preset default
	@echo "== building kavor-observe and kavor-report (a few minutes on a fresh clone)"
	cmake --build --preset default --target kavor-observe kavor-report

# The main job: a full default run, the self-test and the observer's report
# (out/report.html), into out/.
run: tools
	scripts/run-default-job build/default/src/observe/kavor-observe out

# Every check CI runs.
test: build
	scripts/test-all

bench: build
	scripts/bench

clean:
	rm -rf build out
