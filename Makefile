# Two entry points on a fresh Debian 12 machine:
#   make run   installs what is missing, builds, starts the program
#   make test  installs what is missing, builds, runs every test
# For development: make mock-ebay builds and starts the local eBay mock server
# (127.0.0.1:8787), which the eBay developer settings can switch on; it plays
# the relay as well. SALE_EVERY=30 adds a sale every 30 s and announces it
# on the relay's event stream. make mock-sendcloud starts the local Sendcloud
# mock (127.0.0.1:8788), which the program uses when started with
# PARCELWREN_SENDCLOUD_URL=http://127.0.0.1:8788/api/v3. make bench runs the
# benchmarks (the backend's, then the page's in Chromium) in a private keyring.
.PHONY: run test deps test-deps ui configure program build bench clean mock-ebay mock-sendcloud

BUILD_DIR ?= build

# The program alone needs neither GoogleTest nor Google Benchmark.
run: deps ui program
	./$(BUILD_DIR)/parcelwren

test: test-deps ui build
	./scripts/run-tests.sh $(BUILD_DIR)

deps:
	./scripts/install-deps.sh

test-deps:
	./scripts/install-deps.sh --test

ui:
	cd ui && npm run build

configure:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

program: configure
	cmake --build $(BUILD_DIR) --target parcelwren

build: configure
	cmake --build $(BUILD_DIR)

mock-ebay: test-deps configure
	cmake --build $(BUILD_DIR) --target fake_ebay
	./$(BUILD_DIR)/tests/fake_ebay --port 8787 $(if $(SALE_EVERY),--sale-every $(SALE_EVERY))

mock-sendcloud: test-deps configure
	cmake --build $(BUILD_DIR) --target fake_sendcloud
	./$(BUILD_DIR)/tests/fake_sendcloud --port 8788

# The benchmarks store secrets under the program's own name (the fake
# Sendcloud key, relay tokens): they run in a private keyring, as the tests
# do, never in the keyring of the session that started them.
bench: test-deps ui build
	tests/with_keyring.sh sh -c 'for b in $(BUILD_DIR)/bench/*_bench; do echo "== $$b"; $$b; done'
	echo "== ui/bench/page.bench.mjs"; cd ui && PARCELWREN_BIN=$(abspath $(BUILD_DIR))/parcelwren ../tests/with_keyring.sh npm run bench

clean:
	rm -rf $(BUILD_DIR) ui/dist
