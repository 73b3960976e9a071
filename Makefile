# The two commands of the README: `make run` plays, `make test` tests.
# Both install the Debian packages they need when run as root, and otherwise
# say which to install.

PACKAGES := cmake g++ make pkg-config libsdl2-dev libpng-dev libgtest-dev libgmock-dev clang-tidy cppcheck
BENCH_PACKAGES := libbenchmark-dev xvfb xdotool
JOBS ?= $(shell nproc)

RELEASE := build/release
TEST := build/test

.PHONY: run test bench deps clean glyphs screenshots

deps:
	@tools/need-packages $(PACKAGES)

$(RELEASE)/CMakeCache.txt:
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release

$(TEST)/CMakeCache.txt:
	cmake -S . -B $(TEST) -DCMAKE_BUILD_TYPE=Debug -DFLOKSI_WERROR=ON -DFLOKSI_SANITIZE=ON

# Builds the game (release) and starts it.
run: deps $(RELEASE)/CMakeCache.txt
	cmake --build $(RELEASE) -j $(JOBS)
	$(RELEASE)/floksi

# Builds everything with the sanitizers and runs every test, headless.
test: deps $(TEST)/CMakeCache.txt
	cmake --build $(TEST) -j $(JOBS)
	cd $(TEST) && ctest --output-on-failure -j $(JOBS)

# Figures of speed and size; they never fail the build.
bench: deps $(RELEASE)/CMakeCache.txt
	@tools/need-packages $(BENCH_PACKAGES)
	cmake --build $(RELEASE) -j $(JOBS)
	bench/run $(RELEASE)

# A sheet of every glyph of the stroked font at the sizes the game uses.
glyphs: deps $(RELEASE)/CMakeCache.txt
	cmake --build $(RELEASE) -j $(JOBS) --target glyph_sheet
	$(RELEASE)/glyph_sheet docs

# The README's pictures, made by the scripted runner.
screenshots: deps $(RELEASE)/CMakeCache.txt
	cmake --build $(RELEASE) -j $(JOBS) --target floksi-script
	cd docs && ../$(RELEASE)/floksi-script --seed 1990 screenshots.script >/dev/null

clean:
	rm -rf build
