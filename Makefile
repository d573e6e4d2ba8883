# The user's entry points: `make run` and `make test`.
.PHONY: run test build-release build-test deps bench clean

JOBS ?= $(shell nproc)

deps:
	./scripts/install-deps.sh

build-release: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

build-test: deps
	cmake --preset test
	cmake --build --preset test -j $(JOBS)

# The window starts in the folder the user ran make from (make -C keeps the shell's PWD), so the
# catalogue file "sqlchecks.dbf" lands there.
run: build-release
	cd "$(PWD)" && "$(CURDIR)/build/release/app/quarrymint"

test: build-test
	ctest --preset test -j $(JOBS)

# Benchmarks: installs the peer writers too, builds Release and runs every bench program.
bench: build-release
	./scripts/install-deps.sh bench
	./scripts/run-benchmarks.sh

clean:
	rm -rf build
