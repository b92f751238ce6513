# Thin wrapper around CMake. `make run` and `make test` set up what they need.
BUILD   ?= build
ARGS    ?=
PREFIX  ?= /usr/local
CMAKE_FLAGS ?=
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)

BUILD_PACKAGES = cmake g++ libncurses-dev
TEST_PACKAGES  = $(BUILD_PACKAGES) libgtest-dev libvterm-dev pkg-config
BENCH_PACKAGES = $(BUILD_PACKAGES) libbenchmark-dev libvterm-dev pkg-config dialog whiptail

.PHONY: build run test bench fuzz soak stress install clean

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

# Benchmarks: Release build, then one table of Wrenlet's figures beside its peers'.
bench:
	@scripts/need-packages $(BENCH_PACKAGES)
	@$(MAKE) --no-print-directory build CMAKE_FLAGS="$(CMAKE_FLAGS) -DWRENLET_BENCH=ON"
	bench/run $(BUILD)

# Fuzzing with libFuzzer (clang), each target for FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
fuzz:
	@scripts/need-packages $(TEST_PACKAGES) clang libclang-rt-14-dev
	tests/fuzz/run $(FUZZ_SECONDS)

# The full fault soak of the real binary, from a new random seed (printed)
# unless SOAK_SEED (or WRENLET_SOAK_SEED) gives one. make test's soak keeps
# its fixed seed.
SOAK_RUNS ?= $(or $(WRENLET_SOAK_RUNS),200)
SOAK_SEED ?= $(WRENLET_SOAK_SEED)
ifeq ($(SOAK_SEED),)
SOAK_SEED := $(shell od -An -N4 -tu4 /dev/urandom | tr -d ' ')
endif
soak:
	@$(MAKE) --no-print-directory test
	@echo "soak seed $(SOAK_SEED) (replay: make soak SOAK_SEED=$(SOAK_SEED))"
	cd $(BUILD) && WRENLET_SOAK_SEED=$(SOAK_SEED) WRENLET_SOAK_RUNS=$(SOAK_RUNS) \
		ctest --output-on-failure -V -R Soak

# The flake check: the whole suite STRESS_RUNS times at -j twice the cores
# with the machine loaded; stops at the first failure.
STRESS_RUNS ?= 10
stress:
	@scripts/need-packages $(TEST_PACKAGES)
	@$(MAKE) --no-print-directory build
	scripts/stress $(BUILD) $(STRESS_RUNS)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD)
