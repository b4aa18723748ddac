# Thin front for CMake; ./run.sh and ./test.sh also install what a fresh machine lacks.
BUILD ?= build

all:
	cmake -S . -B $(BUILD) >/dev/null
	cmake --build $(BUILD) -j$$(nproc)

run:
	./run.sh

test:
	./test.sh

format:
	clang-format -i src/*.cpp src/*.h src/platform/*.cpp src/platform/*.h tests/*/*.cpp tests/*/*.h

clean:
	rm -rf $(BUILD) build-asan

.PHONY: all run test format clean
