# Thin front for CMake; ./run.sh and ./test.sh also install what a fresh machine lacks.
BUILD ?= build
PREFIX ?= /usr/local

all:
	cmake -S . -B $(BUILD) >/dev/null
	cmake --build $(BUILD) -j$$(nproc)

run:
	./run.sh

test:
	./test.sh

# The program, stripped, to $(DESTDIR)$(PREFIX)/bin with its manual pages and unit template,
# built in build-install/ without the tests; `make uninstall` removes what it installed.
install:
	PREFIX='$(PREFIX)' DESTDIR='$(DESTDIR)' scripts/local-install install

uninstall:
	scripts/local-install uninstall

# The Debian packages, built the Debian way (debian/, dpkg-buildpackage) and checked by
# scripts/check-deb: build-deb/tavlon_<version>_<arch>.deb for `apt install ./tavlon_*.deb`, its
# debug symbols and the source package.
deb:
	scripts/install-deps --deb
	scripts/build-deb

# build-static/tavlon-static: one file that needs no libraries on the target machine.
static:
	cmake -S . -B build-static -DTAVLON_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build build-static -j$$(nproc) --target tavlon-static

bench:
	scripts/bench

fuzz:
	scripts/fuzz

# The C and C++ sources that clang-format keeps in shape, and the shell scripts shellcheck reads.
SOURCES = $(wildcard src/*.cpp src/*/*.cpp src/*/*.h tests/*/*.cpp tests/*/*/*.cpp \
	tests/*/*.h bench/*.cpp bench/*.c fuzz/*.cpp)
SCRIPTS = .ci/run run.sh test.sh $(wildcard scripts/*) $(wildcard debian/*.postinst debian/*.prerm \
	debian/*.postrm) tests/fixtures/bin/sudo bench/status-cost bench/watch-cost bench/logs-cost \
	bench/alias-cost bench/event-cost bench/real-server/run bench/real-server/probe-check

format:
	clang-format -i $(SOURCES)

# Fails, naming each place, when a file differs from what `make format` would make of it.
format-check:
	@clang-format --dry-run --Werror $(SOURCES)
	@echo "format-check: $(words $(SOURCES)) files as clang-format lays them out"

lint:
	@shellcheck $(SCRIPTS)
	@scripts/check-layout
	@echo "lint: shellcheck finds nothing in $(words $(SCRIPTS)) scripts"

clean:
	rm -rf $(BUILD) build-asan build-deb build-install build-static build-bench build-fuzz

.PHONY: all run test install uninstall deb static bench fuzz format format-check lint clean
