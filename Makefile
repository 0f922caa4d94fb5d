# Set-up, build, run and test on a Debian machine. The CMake build does the
# real work; this file only installs what is missing and drives it.

BUILD     ?= build
SANITIZED ?= build-sanitize
JOBS      ?= $(shell nproc)

# What building needs, and what the tests need besides.
BUILD_PKGS := cmake g++ make pkg-config libsdl2-dev libchafa-dev libpng-dev zlib1g-dev libcli11-dev
TEST_PKGS  := libgtest-dev libbenchmark-dev locales libx11-dev xvfb xdotool faketime

.PHONY: all build run check test sanitize bench deps test-deps clean

all: build

deps:
	@$(call install,$(BUILD_PKGS))

test-deps:
	@$(call install,$(BUILD_PKGS) $(TEST_PKGS))

# Installs the listed Debian packages that are not installed yet.
define install
missing=""; for p in $(1); do \
  dpkg-query -W -f='$${Status}' "$$p" 2>/dev/null | grep -q 'ok installed' || missing="$$missing $$p"; \
done; \
if [ -n "$$missing" ]; then \
  sudo=""; [ "$$(id -u)" -eq 0 ] || sudo=sudo; \
  echo "installing:$$missing"; \
  $$sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$sudo apt-get install -y -qq $$missing; \
fi
endef

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target vaporillantrix vaporillantrix-render

run: build
	./$(BUILD)/flow/vaporillantrix

test: test-deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

sanitize: test-deps
	cmake -S . -B $(SANITIZED) -DCMAKE_BUILD_TYPE=Debug -DVAPORILLANTRIX_SANITIZE=ON -DVAPORILLANTRIX_BENCH=OFF
	cmake --build $(SANITIZED) -j $(JOBS)
	cd $(SANITIZED) && ctest --output-on-failure -j $(JOBS) --timeout 600

# Every test, in the normal build and again under the sanitizers.
check: test sanitize

# Every benchmark; the window's on a private X server of its own.
bench: test-deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)
	for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && [ -f "$$b" ] || exit 1; \
	  case "$$b" in *_window) xvfb-run -a -s "-screen 0 1280x1024x24" "$$b" ;; *) "$$b" ;; esac || exit 1; done

clean:
	rm -rf $(BUILD) $(SANITIZED)
