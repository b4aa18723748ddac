# Thin front for CMake; ./run.sh and ./test.sh also install what a fresh machine lacks.
BUILD ?= build

all:
	cmake -S . -B $(BUILD) >/dev/null
	cmake --build $(BUILD) -j$$(nproc)

run:
	./run.sh

test:
	./test.sh

install: all
	cmake --install $(BUILD)

deb:
	cmake -S . -B build-deb -DTAVLON_TESTS=OFF -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
	cmake --build build-deb -j$$(nproc) && cd build-deb && cpack -G DEB

static:
	cmake -S . -B build-static -DTAVLON_TESTS=OFF -DTAVLON_STATIC=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build build-static -j$$(nproc) --target tavlon

fuzz:
	scripts/fuzz

format:
	clang-format -i src/*.cpp src/*.h src/platform/*.cpp src/platform/*.h tests/*/*.cpp tests/*/*.h

clean:
	rm -rf $(BUILD) build-asan build-deb build-static build-fuzz

.PHONY: all run test install deb static fuzz format clean
