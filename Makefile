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

run: build-release
	@if [ -x build/release/app/quarrymint ]; then \
	  build/release/app/quarrymint; \
	else \
	  echo "Built every library and benchmark in build/release; the window program is not part of the project yet."; \
	fi

test: build-test
	ctest --preset test -j $(JOBS)

# Benchmarks: installs the peer writers too, builds Release and runs every bench program.
bench: build-release
	./scripts/install-deps.sh bench
	./scripts/run-benchmarks.sh

clean:
	rm -rf build
