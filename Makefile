# The user's entry points: `make run` and `make test`; `make install` and `make uninstall`.
.PHONY: run test build-release build-test deps bench clean install uninstall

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

# Installs the program, its man page, its bash completion and the example systemd units under
# PREFIX (default /usr/local), below DESTDIR when given (a package's staging folder). PROGRAM
# installs a program built elsewhere instead of building Release here.
PREFIX ?= /usr/local
BINDIR = $(PREFIX)/bin
MANDIR = $(PREFIX)/share/man/man1
COMPLETIONDIR = $(PREFIX)/share/bash-completion/completions
DOCDIR = $(PREFIX)/share/doc/quarrymint
UNITS = quarrymint-batch.service quarrymint-batch.timer
ifeq ($(PROGRAM),)
INSTALL_PROGRAM = build/release/app/quarrymint
INSTALL_NEEDS = build-release
else
INSTALL_PROGRAM = $(PROGRAM)
INSTALL_NEEDS =
endif

install: $(INSTALL_NEEDS)
	install -D -m 0755 "$(INSTALL_PROGRAM)" "$(DESTDIR)$(BINDIR)/quarrymint"
	install -D -m 0644 dist/quarrymint.1 "$(DESTDIR)$(MANDIR)/quarrymint.1"
	install -D -m 0644 dist/quarrymint.bash "$(DESTDIR)$(COMPLETIONDIR)/quarrymint"
	install -d -m 0755 "$(DESTDIR)$(DOCDIR)"
	for unit in $(UNITS); do \
	  sed 's|/usr/local/bin/quarrymint|$(BINDIR)/quarrymint|' "dist/systemd/$$unit" \
	    > "$(DESTDIR)$(DOCDIR)/$$unit" && chmod 0644 "$(DESTDIR)$(DOCDIR)/$$unit" || exit 1; \
	done

uninstall:
	rm -f "$(DESTDIR)$(BINDIR)/quarrymint" "$(DESTDIR)$(MANDIR)/quarrymint.1" \
	  "$(DESTDIR)$(COMPLETIONDIR)/quarrymint"
	for unit in $(UNITS); do rm -f "$(DESTDIR)$(DOCDIR)/$$unit"; done
	-rmdir "$(DESTDIR)$(DOCDIR)"
