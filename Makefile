# Two entry points on a fresh Debian 12 machine:
#   make run   installs what is missing, builds, starts the program
#   make test  installs what is missing, builds, runs every test
.PHONY: run test deps ui build bench clean

BUILD_DIR ?= build

run: build
	./$(BUILD_DIR)/parcelwren

test: build
	./scripts/run-tests.sh $(BUILD_DIR)

deps:
	./scripts/install-deps.sh

ui: deps
	cd ui && npm run build

build: ui
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR)

bench: build
	./$(BUILD_DIR)/bench/parcelwren_bench

clean:
	rm -rf $(BUILD_DIR) ui/dist
