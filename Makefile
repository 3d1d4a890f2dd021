# Thin wrapper over the CMake presets. Every target installs what is missing
# first (scripts/bootstrap), so these commands work on a fresh Debian machine.
.PHONY: all build run test bench clean

all: build

build:
	scripts/bootstrap
	cmake --preset default
	cmake --build --preset default

# The main job: a full default run, the self-test and the observer's report
# (out/report.html), into out/.
run: build
	scripts/run-default-job build/default/src/kavor-observe out

# Every check CI runs.
test: build
	scripts/test-all

bench: build
	scripts/bench

clean:
	rm -rf build out
