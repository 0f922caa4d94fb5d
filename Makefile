# Set-up, build, run and test on a Debian machine. The CMake build does the
# real work; this file only installs what is missing and drives it.

BUILD     ?= build
SANITIZED ?= build-sanitize
JOBS      ?= $(shell nproc)

# What building needs, and what the tests need besides.
BUILD_PKGS := cmake g++ make pkg-config libsdl2-dev libchafa-dev libncurses-dev libpng-dev libcli11-dev libgif-dev
TEST_PKGS  := libgtest-dev libbenchmark-dev zlib1g-dev libdeflate-dev clang-format locales libx11-dev xvfb xdotool faketime openbox imagemagick
# The renderer's manual page is made at build time; the install test checks
# the pages, the desktop entry and the completion; and the Debian package.
BUILD_PKGS += help2man
TEST_PKGS  += man-db desktop-file-utils bash-completion
# The small icons are drawn from a scalable one; the software centres' file
# is checked by the install test.
BUILD_PKGS += librsvg2-bin
TEST_PKGS  += appstream
DEB_PKGS   := $(BUILD_PKGS) dpkg-dev debhelper fakeroot lintian

# Where make install puts the programs (DESTDIR stages it elsewhere), where
# make deb builds the package, and where make install builds the programs.
PREFIX  ?= /usr/local
DEB_DIR ?= build-deb
RELEASE ?= build-release
# The project's one version, from its CMake project.
VERSION := $(shell sed -n 's/^project.vaporillantrix VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# The web page: its own build directory, and what building and testing it need
# (npm only where no npm came with Node.js).
WEB           ?= build-web
WEB_PKGS      := emscripten node-acorn python3
WEB_TEST_PKGS := chromium nodejs $(if $(shell command -v npm),,npm)
# emcc's optimizer finds Debian's acorn module only through NODE_PATH.
EMCC_ENV      := NODE_PATH=/usr/share/nodejs

.PHONY: all build run check test sanitize bench deps test-deps clean web serve-web web-test web-bench web-deps
.PHONY: install uninstall deb deb-deps

all: build

deps:
	@$(call install,$(BUILD_PKGS))

test-deps:
	@$(call install,$(BUILD_PKGS) $(TEST_PKGS))

deb-deps:
	@$(call install,$(DEB_PKGS))

# Installs the listed Debian packages that are not installed yet, one
# install at a time even under make -j (holding a lock on this file). Without
# dpkg and apt-get (another distribution) it names them and goes on with
# what is there.
define install
if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then \
  echo "no dpkg or apt-get here: going on with what is installed; this needs (Debian's names): $(strip $(1))"; \
else \
missing=""; for p in $(1); do \
  dpkg-query -W -f='$${Status}' "$$p" 2>/dev/null | grep -q 'ok installed' || missing="$$missing $$p"; \
done; \
if [ -n "$$missing" ]; then \
  sudo=""; [ "$$(id -u)" -eq 0 ] || sudo=sudo; \
  echo "installing:$$missing"; \
  flock $(firstword $(MAKEFILE_LIST)) sh -c "$$sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
    $$sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq $$missing"; \
fi; \
fi
endef

# A build folder counts as configured only once a configure has succeeded
# in it: a failed one leaves no mark, and the next make configures again.
# The programs alone need only what building needs; the tests and
# benchmarks come where their libraries are found, and always once a test
# target has configured the folder for them.
CONFIGURE  = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
CONFIGURED = $(BUILD)/.configured
WITH_TESTS = $(BUILD)/.configured-tests

$(CONFIGURED): | deps
	@rm -f $(CONFIGURED) $(WITH_TESTS)
	$(CONFIGURE) -DVAPORILLANTRIX_TESTS=AUTO -DVAPORILLANTRIX_BENCH=AUTO
	@touch $(CONFIGURED)

$(WITH_TESTS): | test-deps
	@rm -f $(CONFIGURED) $(WITH_TESTS)
	$(CONFIGURE) -DVAPORILLANTRIX_TESTS=ON -DVAPORILLANTRIX_BENCH=ON
	@touch $(CONFIGURED) $(WITH_TESTS)

build: deps $(CONFIGURED)
	cmake --build $(BUILD) -j $(JOBS) --target vaporillantrix vaporillantrix-render

run: build
	./$(BUILD)/flow/vaporillantrix

test: test-deps $(WITH_TESTS)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

sanitize: test-deps
	cmake -S . -B $(SANITIZED) -DCMAKE_BUILD_TYPE=Debug -DVAPORILLANTRIX_SANITIZE=ON -DVAPORILLANTRIX_TESTS=ON -DVAPORILLANTRIX_BENCH=OFF
	cmake --build $(SANITIZED) -j $(JOBS)
	cd $(SANITIZED) && ctest --output-on-failure -j $(JOBS) --timeout 600

# Every test, in the normal build and again under the sanitizers; the web
# page in a browser; and the Debian package, built and checked by lintian.
# One after the other, also under make -j: the web test builds in the same
# folder as the tests.
check:
	$(MAKE) test
	$(MAKE) sanitize
	$(MAKE) web-test
	$(MAKE) deb

# Every benchmark; the window's on a private X server of its own.
bench: test-deps $(WITH_TESTS)
	cmake --build $(BUILD) -j $(JOBS)
	for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && [ -f "$$b" ] || exit 1; \
	  case "$$b" in *_window) xvfb-run -a -s "-screen 0 1280x1024x24" "$$b" ;; *) "$$b" ;; esac || exit 1; done

# The programs, their manual pages, desktop entry, icons, completion and
# documents under PREFIX, from a release build of their own, stripped; make
# uninstall (with the same PREFIX and DESTDIR) removes them and the folders
# the install made, by a list the install keeps with itself, so that it
# outlives make clean.
install: deps
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DVAPORILLANTRIX_TESTS=OFF -DVAPORILLANTRIX_BENCH=OFF
	cmake --build $(RELEASE) -j $(JOBS)
	DESTDIR="$(DESTDIR)" sh packaging/install.sh $(RELEASE) "$(PREFIX)"

uninstall:
	DESTDIR="$(DESTDIR)" sh packaging/uninstall.sh "$(PREFIX)"

# vaporillantrix_VERSION_ARCH.deb in DEB_DIR, with its source package beside
# it, built by the Debian tools from the last commit alone (what is not
# committed stays out) and dated by that commit, so that two builds of one
# commit give the same files; then checked by lintian.
DEB_SOURCE := $(DEB_DIR)/vaporillantrix-$(VERSION)
deb: deb-deps
	@git rev-parse -q --verify HEAD >/dev/null 2>&1 || { \
	  echo "make deb: packages the last git commit, and this is no git clone; run dpkg-buildpackage -us -uc here"; exit 1; }
	@git diff --quiet HEAD -- || \
	  echo "make deb: changes not committed are left out: the package is built from commit $$(git rev-parse --short HEAD)"
	rm -rf $(DEB_DIR)
	mkdir -p $(DEB_SOURCE)
	git archive --format=tar HEAD | tar -x -C $(DEB_SOURCE)
	epoch=$$(git log -1 --format=%ct HEAD) && cd $(DEB_SOURCE) && \
	  SOURCE_DATE_EPOCH=$$epoch DEB_BUILD_OPTIONS="$(strip $(DEB_BUILD_OPTIONS) parallel=$(JOBS))" dpkg-buildpackage -us -uc
	lintian --pedantic --fail-on error,warning --info $(DEB_DIR)/vaporillantrix_$(VERSION)_*.changes
	@ls $(DEB_DIR)/vaporillantrix_$(VERSION)_*.deb

web-deps:
	@$(call install,$(WEB_PKGS))

$(WEB)/.configured: | web-deps
	@rm -f $@
	$(EMCC_ENV) emcmake cmake -S . -B $(WEB) -DCMAKE_BUILD_TYPE=Release
	@touch $@

# The page and what it loads, in $(WEB)/site.
web: web-deps $(WEB)/.configured
	$(EMCC_ENV) cmake --build $(WEB) -j $(JOBS)

# The page on this machine only, for trying it: http://127.0.0.1:8000/
serve-web: web
	python3 -m http.server 8000 --bind 127.0.0.1 --directory $(WEB)/site

$(WEB)/test/node_modules/.package-lock.json: web/test/package.json web/test/package-lock.json
	@$(call install,$(WEB_TEST_PKGS))
	mkdir -p $(WEB)/test
	cp web/test/package.json web/test/package-lock.json $(WEB)/test/
	cd $(WEB)/test && npm ci --no-audit --no-fund

# The page in headless Chromium, against the native renderer's pictures.
web-test: web build $(WEB)/test/node_modules/.package-lock.json
	NODE_PATH=$(WEB)/test/node_modules node web/test/page_test.js $(WEB)/site $(BUILD)/tools/vaporillantrix-render

# The page's speed against the native renderer's, printed (not judged).
web-bench: web build $(WEB)/test/node_modules/.package-lock.json
	NODE_PATH=$(WEB)/test/node_modules node web/test/page_bench.js $(WEB)/site $(BUILD)/tools/vaporillantrix-render

clean:
	rm -rf $(BUILD) $(SANITIZED) $(WEB) $(DEB_DIR) $(RELEASE)
