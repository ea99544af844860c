# Thin wrapper over CMake. Every target installs what it needs first.
BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
TSAN_DIR ?= build-tsan
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
ARGS ?=
PREFIX ?= /usr/local

.PHONY: all deps configure build run test sanitize tsan format format-check bench fuzz package install clean

all: build

deps:
	@scripts/install-deps

$(BUILD_DIR)/build.ninja: | deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

configure: $(BUILD_DIR)/build.ninja

build: deps configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@$(BUILD_DIR)/brenmar-installer $(ARGS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

sanitize: deps
	@cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRENMAR_SANITIZE=address,undefined >/dev/null
	@cmake --build $(SANITIZE_DIR) -j $(JOBS)
	@cd $(SANITIZE_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS)

# The tests under ThreadSanitizer, without the window (Mesa and GTK are not instrumented); the
# suppressions in tests/tsan.supp each say why they are there.
tsan: deps
	@cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENMAR_SANITIZE=thread -DBRENMAR_BUILD_GUI=OFF >/dev/null
	@cmake --build $(TSAN_DIR) -j $(JOBS)
	@cd $(TSAN_DIR) && TSAN_OPTIONS="halt_on_error=1 abort_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" \
		ctest --output-on-failure -j $(JOBS)

# The sources in the style of .clang-format: format rewrites them, format-check only reports.
FORMATTED = $(shell git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'tests/*.c' 'bench/*.cpp' 'fuzz/*.cpp' 2>/dev/null)
format: deps
	@clang-format -i $(FORMATTED)
format-check: deps
	@clang-format --dry-run --Werror $(FORMATTED)

bench: build
	@bench/run

# Each libFuzzer harness in fuzz/ for FUZZ_SECONDS, from its seeds; findings land in $(FUZZ_DIR).
FUZZERS = manifest launch_json game_patch jar_manifest profiles install_record
fuzz:
	@scripts/install-deps clang
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENMAR_BUILD_GUI=OFF \
		-DBRENMAR_FUZZ=ON -DBRENMAR_SANITIZE=fuzzer-no-link,address,undefined >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZERS))
	@set -e; for f in $(FUZZERS); do \
		mkdir -p $(FUZZ_DIR)/corpus/$$f && cp -n fuzz/corpus/$$f/* $(FUZZ_DIR)/corpus/$$f/; \
		echo "== fuzz_$$f ($(FUZZ_SECONDS) s)"; \
		(cd $(FUZZ_DIR) && if ./fuzz/fuzz_$$f -max_total_time=$(FUZZ_SECONDS) -max_len=65536 corpus/$$f > fuzz_$$f.log 2>&1; \
			then tail -n 2 fuzz_$$f.log; else tail -n 40 fuzz_$$f.log; exit 1; fi); \
	done

# $(BUILD_DIR)/brenmar-installer_VERSION_ARCH.deb
package: build
	@cd $(BUILD_DIR) && cpack --config CPackConfig.cmake

# The package's tree under $(PREFIX) (DESTDIR is honoured too).
install: build
	@cmake --install $(BUILD_DIR) --prefix $(PREFIX) --strip

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(TSAN_DIR) $(FUZZ_DIR)
