# Thin wrapper around CMake. `make run` and `make test` set up what they need.
BUILD   ?= build
ARGS    ?=
PREFIX  ?= /usr/local
CMAKE_FLAGS ?=
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)

BUILD_PACKAGES = cmake g++ libncurses-dev
TEST_PACKAGES  = $(BUILD_PACKAGES) libgtest-dev libvterm-dev pkg-config
BENCH_PACKAGES = $(BUILD_PACKAGES) libbenchmark-dev libvterm-dev pkg-config dialog whiptail

.PHONY: build run test bench install clean

build:
	@scripts/need-packages $(BUILD_PACKAGES)
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	cd examples && ../$(BUILD)/wrenlet $(ARGS)

test:
	@scripts/need-packages $(TEST_PACKAGES)
	@$(MAKE) --no-print-directory build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD)
