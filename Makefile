# Thin wrapper around CMake. Every target installs the Debian packages it
# needs (scripts/need-packages): `make build`, `make run` and `make install`
# only a compiler, CMake and ncurses (for its terminfo library, tinfo); the
# tests and benchmarks their libraries and the programs they run beside it.
BUILD   ?= build
ARGS    ?=
PREFIX  ?= /usr/local
CMAKE_FLAGS ?=
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
# `make install` strips the program; INSTALL_STRIP= keeps its symbols.
INSTALL_STRIP ?= --strip

BUILD_PACKAGES = cmake g++ libncurses-dev
TEST_PACKAGES  = $(BUILD_PACKAGES) libgtest-dev libvterm-dev pkg-config minicom cu screen tmux telnet vim nano neomutt
BENCH_PACKAGES = $(BUILD_PACKAGES) libbenchmark-dev libvterm-dev pkg-config dialog whiptail tmux screen

# Configures $(BUILD) with the options given, then the user's CMAKE_FLAGS.
# The tests stay as the cache has them unless asked for, so `make build`
# after `make test` shares the build directory and rebuilds nothing.
configure = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release \
	-DCMAKE_INSTALL_PREFIX=$(PREFIX) $(1) $(CMAKE_FLAGS)

.PHONY: build run test bench fuzz soak stress install uninstall clean

# The program alone: only its own target is built.
build:
	@scripts/need-packages $(BUILD_PACKAGES)
	$(call configure)
	cmake --build $(BUILD) -j $(JOBS) --target wrenlet

run: build
	cd examples && ../$(BUILD)/wrenlet $(ARGS)

test:
	@scripts/need-packages $(TEST_PACKAGES)
	$(call configure,-DWRENLET_TESTS=ON)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && env -u WRENLET_BAUD -u WRENLET_PORT -u WRENLET_TAGS \
		ctest --output-on-failure -j $(JOBS) --output-junit ctest-junit.xml; \
		status=$$?; "$(CURDIR)/scripts/skipped" ctest-junit.xml; exit $$status

# Benchmarks: the default build with the benchmarks, and the distribution
# build's program beside it in $(BUILD)/dynamic; one table for each.
bench:
	@scripts/need-packages $(BENCH_PACKAGES)
	$(call configure,-DWRENLET_BENCH=ON)
	cmake --build $(BUILD) -j $(JOBS) --target wrenlet termbench loaderbench sendbench
	@$(MAKE) --no-print-directory build BUILD=$(BUILD)/dynamic \
		CMAKE_FLAGS="$(CMAKE_FLAGS) -DWRENLET_STATIC=OFF"
	bench/run $(BUILD) $(BUILD)/dynamic/wrenlet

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
	$(call configure,-DWRENLET_TESTS=ON)
	cmake --build $(BUILD) -j $(JOBS)
	scripts/stress $(BUILD) $(STRESS_RUNS)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX) $(INSTALL_STRIP)

# Removes what the last `make install` from $(BUILD) installed, as CMake
# listed it in install_manifest.txt (the directories stay).
uninstall:
	@test -f $(BUILD)/install_manifest.txt || \
		{ echo "nothing to uninstall: no $(BUILD)/install_manifest.txt (make install writes it)" >&2; exit 1; }
	xargs -d '\n' rm -fv < $(BUILD)/install_manifest.txt
	rm -f $(BUILD)/install_manifest.txt

clean:
	rm -rf $(BUILD)
