# Set-up and everyday commands; see README.md.
BUILD ?= build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
ifeq ($(CI),true)
CMAKE_FLAGS += -DSTOVRIN_WERROR=ON
endif

.PHONY: run test deps test-deps build bench package clean check-format format

# Running needs only the program, so a fresh machine installs and builds no test tools for it.
APP_FLAGS = $(CMAKE_FLAGS) -DSTOVRIN_TESTS=OFF -DSTOVRIN_BENCH=OFF

run: deps
	cmake -S . -B $(BUILD) -G Ninja $(APP_FLAGS)
	cmake --build $(BUILD) --target stovrin
	./$(BUILD)/stovrin

# The tests of the plain build, then all of them again under AddressSanitizer + UBSan (build-asan/), the
# worker-thread tests under ThreadSanitizer (build-tsan/), and each fuzz target for a minute (build-fuzz/).
test: test-deps check-format build
	scripts/run-tests $(BUILD)
	scripts/run-sanitizers $(CMAKE_FLAGS)
	scripts/run-fuzzers $(CMAKE_FLAGS)

deps:
	scripts/install-deps

# Fails on any C++ file that clang-format would change; `make format` rewrites them in place.
check-format: test-deps
	scripts/check-format

format: test-deps
	git ls-files -- '*.cpp' '*.h' | xargs clang-format -i

test-deps:
	scripts/install-deps --test

build:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) -DSTOVRIN_TESTS=ON -DSTOVRIN_BENCH=ON
	cmake --build $(BUILD)

# The benchmark programs, then the start-up (first frame on the screen and peak memory) against a bare Qt window.
bench: test-deps build
	scripts/run-bench $(BUILD)
	scripts/bench-startup $(BUILD)

# The Debian package, stovrin_<version>_<arch>.deb, in $(BUILD).
package: deps
	cmake -S . -B $(BUILD) -G Ninja $(APP_FLAGS)
	cmake --build $(BUILD) --target stovrin
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz
