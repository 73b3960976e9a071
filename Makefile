# SPDX-License-Identifier: GPL-2.0-or-later
# The two commands of the README: `make run` plays, `make test` tests.
# Both install the Debian packages they need when run as root, and otherwise
# say which to install.

# What the build needs (the tests' programs are built with the rest; python3
# runs the end-to-end games).
PACKAGES := cmake g++ make pkg-config libsdl2-dev libx11-dev libinih-dev libpng-dev libssl-dev nlohmann-json3-dev libsqlite3-dev libpq-dev librestinio-dev libasio-dev libcurl4-openssl-dev libgtest-dev libgmock-dev python3
BENCH_PACKAGES := libbenchmark-dev xvfb xdotool python3-xlib pulseaudio wrk
# Programs a player might use instead, measured beside the game; the bench
# goes on without them.
BENCH_PEERS := dosbox ltris
# What `make package` needs. build-essential: dpkg-buildpackage insists on
# it, and dpkg-dev only recommends it, which an install without recommends
# leaves out. tests/package/package.sh reads this line too.
PACKAGE_PACKAGES := build-essential debhelper dpkg-dev lintian devscripts appstream desktop-file-utils
# What the tests use beyond the build: clang-tidy and cppcheck; clang with
# its fuzzer runtime; Xvfb, xdotool and the X utilities for the real window
# (xfonts-base: an Xvfb has no fonts of its own, and SDL's message box needs
# one to open at all); PostgreSQL 15 for the hall's throwaway database;
# Chromium with Node, npm, emscripten and brotli for the page; the packaging
# tools; systemd-nspawn with mmdebstrap to boot the hall's unit (npm=npm:
# any npm on the PATH will do, see tools/need-packages). All
# installed before any test starts, never by a test (tests run side by side,
# and apt-get takes one lock); a test whose tool is missing is skipped,
# naming it.
TEST_PACKAGES := clang-tidy cppcheck clang libclang-rt-14-dev xvfb xdotool x11-utils x11-apps xfonts-base \
  postgresql-15 chromium nodejs=node npm=npm emscripten brotli systemd-container mmdebstrap mount \
  $(PACKAGE_PACKAGES)
JOBS ?= $(shell nproc)

RELEASE := build/release
TEST := build/test

.PHONY: run test bench deps test-deps clean glyphs screenshots package install uninstall

deps:
	@tools/need-packages $(PACKAGES)

test-deps:
	@tools/need-packages $(PACKAGES) --optional $(TEST_PACKAGES)

$(RELEASE)/CMakeCache.txt:
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release

$(TEST)/CMakeCache.txt:
	cmake -S . -B $(TEST) -DCMAKE_BUILD_TYPE=Debug -DFLOKSI_WERROR=ON -DFLOKSI_SANITIZE=ON

# Builds the game (release) and starts it.
run: deps $(RELEASE)/CMakeCache.txt
	cmake --build $(RELEASE) -j $(JOBS) --target floksi
	$(RELEASE)/floksi

# Builds everything with the sanitizers and runs every test, headless.
test: test-deps $(TEST)/CMakeCache.txt
	cmake --build $(TEST) -j $(JOBS)
	cd $(TEST) && ctest --output-on-failure -j $(JOBS)

# Figures of speed and size; they never fail the build.
bench: deps $(RELEASE)/CMakeCache.txt
	@tools/need-packages $(BENCH_PACKAGES) --optional chromium nodejs=node npm=npm emscripten brotli postgresql-15 nginx-light=nginx
	@tools/need-packages $(BENCH_PEERS) || echo "bench: no peers to compare with"
	cmake --build $(RELEASE) -j $(JOBS) --target floksi floksi_bench_host floksi-script floksi-hall floksi-hall-verify replay_tool
	bench/run $(RELEASE)
	bench/web $(RELEASE)
	bench/hall $(RELEASE)

# A sheet of every glyph of the stroked font at the sizes the game uses.
glyphs: deps $(RELEASE)/CMakeCache.txt
	cmake --build $(RELEASE) -j $(JOBS) --target glyph_sheet
	$(RELEASE)/glyph_sheet docs

# The .debs, the game's and the hall's, built the distribution's way
# (debian/: dh with CMake) from a copy of the tree in build/package, where
# the packages land (PACKAGE_PACKAGES, above).
package: deps
	@tools/need-packages $(PACKAGE_PACKAGES)
	rm -rf build/package
	tools/copy-tree . build/package/floksi
	cd build/package/floksi && dpkg-buildpackage -us -uc -b
	@ls build/package/floksi_*.deb build/package/floksi-hall_*.deb

# An install into PREFIX, and its undoing: exactly the files the install
# put there (CMake's install manifest), then the folders it made that are
# left empty.
PREFIX ?= /usr/local
install: deps $(RELEASE)/CMakeCache.txt
	cmake --build $(RELEASE) -j $(JOBS) --target floksi icons man_page
	cmake --install $(RELEASE) --prefix $(PREFIX)

uninstall:
	@test -f $(RELEASE)/install_manifest.txt || { echo "nothing installed from $(RELEASE)"; exit 1; }
	tools/uninstall $(RELEASE)/install_manifest.txt

# The README's pictures, made by the scripted runner.
screenshots: deps $(RELEASE)/CMakeCache.txt
	cmake --build $(RELEASE) -j $(JOBS) --target floksi-script
	cd docs && ../$(RELEASE)/floksi-script --seed 1990 screenshots.script >/dev/null

clean:
	rm -rf build build-web

# ---- web ----
# The game in a web page (WebAssembly, with Debian's emscripten): `make web`
# builds it into build-web/, `make web-serve` serves it on 127.0.0.1 for a
# player. The same game code as the desktop's; src/hosts/web/ is
# the browser's host. emcc runs on the machine's Node, which needs Debian's
# JavaScript modules on NODE_PATH (acorn, for the optimiser).
WEB := build-web
WEB_PORT ?= 8000
WEB_CXX := NODE_PATH=/usr/share/nodejs$(if $(NODE_PATH),:$(NODE_PATH)) em++
FLOKSI_VERSION := $(shell grep -m1 '^project' CMakeLists.txt | grep -o '[0-9][0-9.]*')
WEB_CXXFLAGS := -std=c++20 -Os -Wall -Wextra -Isrc -MMD -MP -DFLOKSI_VERSION='"$(FLOKSI_VERSION)"'
# ASYNCIFY lets the game's loops give the browser its turn (the waits of
# host_web/timing.cpp) without being rewritten around a frame callback. No
# call through a pointer may lead to such a wait, so those need no
# instrumenting (a quarter of the code less): the replayed source of values
# is plain calls, and what is reached through pointers (the record file's
# services, the game's news to the recorder, a replay's listeners) never
# waits; the page's flushes return at once for that (host_web/flush.cpp).
WEB_LDFLAGS := -Os -sENVIRONMENT=web -sASYNCIFY -sASYNCIFY_IGNORE_INDIRECT=1 -sASYNCIFY_STACK_SIZE=65536 \
  -sINITIAL_MEMORY=16MB -sALLOW_MEMORY_GROWTH=1 -sMALLOC=emmalloc -lidbfs.js --pre-js src/hosts/web/runtime.js \
  -sEXPORTED_FUNCTIONS=_main,_floksi_text,_floksi_display_size,_floksi_key_byte,_floksi_touch_key,_floksi_pad_button,_floksi_pad_stick,_floksi_pad_tick,_floksi_round_seed,_floksi_round_seed_clear,_floksi_round_seed_waiting,_floksi_round_end,_floksi_round_end_size -sEXPORTED_RUNTIME_METHODS=ccall \
  -sINCOMING_MODULE_JS_API=canvas,print,printErr,preRun,noInitialRun,onRuntimeInitialized
WEB_SOURCES := $(filter-out src/hosts/kit/png_out.cpp,\
  $(wildcard src/platform/pc/*.cpp src/platform/graphics/*.cpp src/platform/base/*.cpp \
    src/hosts/kit/*.cpp src/game/drawing_kit/*.cpp src/game/*.cpp src/game/shell/*.cpp src/game/records/*.cpp src/replay/*.cpp \
    src/sound/*.cpp src/texts/*.cpp)) \
  $(wildcard src/hosts/web/*.cpp)
# The objects apart, so that build-web/ holds the page and nothing else.
WEB_OBJ := build/web-obj
WEB_OBJECTS := $(WEB_SOURCES:src/%.cpp=$(WEB_OBJ)/%.o)
# The page's script, page.js, is its parts in web/page/ one after another,
# each using those before it: so in this order. It goes without their lines
# of comment, blank lines and indentation (a third of it): those are for
# whoever reads web/page/, and so do the comments at the ends of lines (two
# blanks and //). No line of the parts may begin inside a string, nor a
# string hold two blanks and //.
WEB_SCRIPTS := $(addprefix web/page/,kit.js fit.js typing.js sheets.js hall.js touch.js main.js)
WEB_COPIED := $(addprefix $(WEB)/,manifest.webmanifest \
  icons/floksi-192.png icons/floksi-512.png icons/floksi-maskable-512.png)
# The program, the script and the style are made under build/web-obj/page/
# first; tools/name_page_files then puts the first three into build-web/
# under names of their content's hash (a browser keeps each for a year, and a
# new build is new names) and writes index.html with those names and the
# style inlined. index.html, the manifest and sw.js keep their names.
WEB_PLAIN := $(WEB_OBJ)/page
WEB_PAGE := $(WEB_COPIED) $(WEB)/index.html
# Each file but the pictures also as it is sent: gzip's (-n: no name, no
# time, so a build is the same each time) and brotli's, smaller still, where
# Debian's brotli is installed (web-deps installs it as root). A web server
# (tools/serve_web.py, or any that takes precompressed files) sends those.
# (The named files get theirs from name_page_files.)
WEB_PACKED := $(filter-out %.png,$(WEB_PAGE)) $(WEB)/sw.js
BROTLI := $(shell command -v brotli 2>/dev/null)
WEB_SENT := $(WEB_PACKED:=.gz) $(if $(BROTLI),$(WEB_PACKED:=.br))

.PHONY: web web-serve web-deps web-files web-clean

web-deps:
	@tools/need-packages emscripten brotli || tools/need-packages emscripten

# The packages first, then the page: a make of its own, so that -j does not
# start emcc before emscripten is there.
web: web-deps
	@$(MAKE) --no-print-directory web-files

web-files: $(WEB_PAGE) $(WEB)/sw.js $(WEB_SENT)
	@:

web-clean:
	rm -rf $(WEB) $(WEB_OBJ)

web-serve: web
	python3 tools/serve_web.py --port $(WEB_PORT) $(WEB)

$(WEB_OBJ)/%.o: src/%.cpp
	@mkdir -p $(@D)
	$(WEB_CXX) $(WEB_CXXFLAGS) -c $< -o $@

$(WEB_PLAIN)/floksi.js: $(WEB_OBJECTS) src/hosts/web/runtime.js
	@mkdir -p $(@D)
	$(WEB_CXX) $(WEB_LDFLAGS) $(WEB_OBJECTS) -o $@

# The link makes floksi.wasm beside floksi.js.
$(WEB_PLAIN)/floksi.wasm: $(WEB_PLAIN)/floksi.js ;

$(WEB_COPIED): $(WEB)/%: web/%
	@mkdir -p $(@D)
	cp $< $@

# The style goes without its comments that stand on lines of their own, and
# without indentation and blank lines.
$(WEB_PLAIN)/floksi.css: web/floksi.css Makefile
	@mkdir -p $(@D)
	sed -e '1b' -e '/^[[:space:]]*\/\*.*\*\/[[:space:]]*$$/d' -e '/^[[:space:]]*\/\*/,/\*\//d' \
	  -e 's/^[[:space:]]*//' -e '/^$$/d' $< >$@.part && mv $@.part $@

$(WEB_PLAIN)/page.js: $(WEB_SCRIPTS) Makefile
	@mkdir -p $(@D)
	sed -e '1b' -e '/^[[:space:]]*\/\//d' -e 's/[[:space:]][[:space:]]\/\/ .*$$//' -e 's/^[[:space:]]*//' -e '/^$$/d' \
	  $(WEB_SCRIPTS) >$@.part && mv $@.part $@

# (floksi.wasm comes with floksi.js, and may be the older of the two.)
$(WEB)/index.html: web/index.html $(WEB_PLAIN)/floksi.js $(WEB_PLAIN)/page.js $(WEB_PLAIN)/floksi.css \
                   tools/name_page_files Makefile
	@mkdir -p $(@D)
	tools/name_page_files $(WEB_PLAIN) $(WEB) web/index.html $(BROTLI)

# The service worker keeps the page's files, and its cache is named by them:
# a new build, a new cache.
$(WEB)/sw.js: web/sw.js $(WEB_PAGE) Makefile
	sed -e "s/@FILES_HASH@/$$(cat $(WEB_PAGE) | sha256sum | cut -c1-16)/" \
	  -e "s|@PAGE_FILES@|$(WEB_PAGE:$(WEB)/%=%) $$(cat $(WEB_PLAIN)/names | tr '\n' ' ' | sed 's/ $$//')|" web/sw.js >$@

$(WEB)/%.gz: $(WEB)/%
	gzip -9nc $< >$@.part && mv $@.part $@

$(WEB)/%.br: $(WEB)/%
	$(BROTLI) -q 11 -c $< >$@.part && mv $@.part $@

-include $(WEB_OBJECTS:.o=.d)
# ---- end web ----

# ---- soak and fuzz ----
# `make soak`: the monkey's long run, with the sanitizers (build/test): at
# least a million key events over many seeds, one process a core, and the
# events per second it managed. `make fuzz`: each fuzzer for FUZZ_SECONDS
# (5 minutes) on its corpus, kept in build/fuzz/corpus/ from run to run.
SOAK_KEY_EVENTS ?= 1000000
FUZZ_SECONDS ?= 300

.PHONY: soak fuzz

soak: deps $(TEST)/CMakeCache.txt
	cmake --build $(TEST) -j $(JOBS) --target floksi_soak
	$(TEST)/floksi_soak --key-events $(SOAK_KEY_EVENTS) --jobs $(JOBS)

fuzz: deps
	@tools/need-packages clang libclang-rt-14-dev
	r=0; for target in records script game replay; do \
	  sh fuzz/run.sh long $$target $(FUZZ_SECONDS) || r=1; \
	done; exit $$r
# ---- end soak and fuzz ----

# ---- hall ----
# `make hall`: the hall of fame on this machine, as a player's game would
# find it: builds the release floksi-hall (and its worker) and the page,
# then starts a hall on the defaults (127.0.0.1:8866, the database in
# $XDG_DATA_HOME/floksi-hall/) serving the page at /play/. Ctrl-C ends it.
.PHONY: hall

hall: deps $(RELEASE)/CMakeCache.txt
	cmake --build $(RELEASE) -j $(JOBS) --target floksi-hall floksi-hall-verify
	$(MAKE) web
	$(RELEASE)/floksi-hall --page=$(WEB)

# ---- end hall ----
