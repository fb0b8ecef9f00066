# The two everyday commands: `make run` and `make test`. Both install what
# they need first (scripts/setup.sh is idempotent).
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: setup web build run test test-unit test-web test-e2e asan fuzz bench bench-page clean install uninstall

setup:
	@bash scripts/setup.sh

web: setup
	@if [ -d web ] && [ -f web/package.json ]; then (cd web && npm run --silent build); fi

build: web
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/qedrin

test: build
	@$(MAKE) --no-print-directory test-unit test-web test-e2e BUILD=$(BUILD)

# The three kinds of tests on their own, on an already built $(BUILD).
test-unit:
	cd $(BUILD) && TZ=Asia/Seoul ctest --output-on-failure -j $(JOBS) --timeout 300

test-web:
	@if [ -f web/package.json ] && grep -q '"test"' web/package.json; then (cd web && npm run --silent lint && npm test --silent); fi

test-e2e:
	@if [ -f tests/e2e/package.json ]; then (cd tests/e2e && QEDRIN_BIN=$(CURDIR)/$(BUILD)/qedrin npm test --silent); fi

# The C++ tests under AddressSanitizer and UBSan. The page's tests hold no C++,
# and the browser tests run on the normal build.
asan:
	$(MAKE) build BUILD=build-asan CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=Asan -DQEDRIN_BENCH=OFF $(CMAKE_FLAGS)"
	$(MAKE) --no-print-directory test-unit BUILD=build-asan

fuzz: setup
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQEDRIN_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build build-fuzz -j $(JOBS) --target $$(for f in fuzz/*_fuzz.cpp; do basename $$f .cpp; done)
	JOBS=$(JOBS) bash scripts/fuzz_all.sh build-fuzz

bench: build
	@for b in $(BUILD)/bench/*_bench; do [ -x "$$b" ] && "$$b"; done
	@node bench/page/page_bench.mjs $(BUILD)
	@node bench/page/call_detail_bench.mjs $(BUILD)
	@node bench/page/dashboard_bench.mjs $(BUILD)
	@node bench/page/browse_bench.mjs $(BUILD)
	@node bench/page/work_log_bench.mjs $(BUILD)

# What a user waits for on a generated archive of 100,000 calls, each figure
# beside its reference in the same run, as one table (bench/README.md).
bench-page: build
	@node bench/page/table_bench.mjs $(BUILD)

# Installs the program, its launcher entry and icons for the current user
# (PREFIX=/usr/local for everyone, with sudo). The installed program is
# stripped; its debug information stays beside the build as
# $(BUILD)/qedrin.debug, which the installed file names for debuggers.
PREFIX ?= $(HOME)/.local
install: build
	objcopy --only-keep-debug $(BUILD)/qedrin $(BUILD)/qedrin.debug
	install -Dm755 $(BUILD)/qedrin $(DESTDIR)$(PREFIX)/bin/qedrin
	strip --strip-debug --strip-unneeded $(DESTDIR)$(PREFIX)/bin/qedrin
	objcopy --add-gnu-debuglink=$(BUILD)/qedrin.debug $(DESTDIR)$(PREFIX)/bin/qedrin
	install -Dm644 data/icons/32x32.png $(DESTDIR)$(PREFIX)/share/icons/hicolor/32x32/apps/kr.morvanite.qedrin-callcenter.png
	install -Dm644 data/icons/128x128.png $(DESTDIR)$(PREFIX)/share/icons/hicolor/128x128/apps/kr.morvanite.qedrin-callcenter.png
	install -Dm644 data/icons/256x256.png $(DESTDIR)$(PREFIX)/share/icons/hicolor/256x256/apps/kr.morvanite.qedrin-callcenter.png
	mkdir -p $(DESTDIR)$(PREFIX)/share/applications
	sed 's|@BINDIR@|$(PREFIX)/bin|' data/kr.morvanite.qedrin-callcenter.desktop.in \
	  > $(DESTDIR)$(PREFIX)/share/applications/kr.morvanite.qedrin-callcenter.desktop
	-update-desktop-database $(DESTDIR)$(PREFIX)/share/applications 2>/dev/null
	-gtk-update-icon-cache -q $(DESTDIR)$(PREFIX)/share/icons/hicolor 2>/dev/null

uninstall:
	rm -f $(DESTDIR)$(PREFIX)/bin/qedrin $(DESTDIR)$(PREFIX)/share/applications/kr.morvanite.qedrin-callcenter.desktop
	rm -f $(DESTDIR)$(PREFIX)/share/icons/hicolor/*/apps/kr.morvanite.qedrin-callcenter.png

clean:
	rm -rf build build-asan build-fuzz
