# Two entry points on a fresh Debian 12 machine:
#   make run   installs what is missing, builds, starts the program
#   make test  installs what is missing, builds, runs every test
# For development: make mock-ebay builds and starts the local eBay mock server
# (127.0.0.1:8787), which the eBay developer settings can switch on; it plays
# the relay as well. SALE_EVERY=30 adds a sale every 30 s and announces it
# on the relay's event stream.
.PHONY: run test deps ui build bench clean mock-ebay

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

mock-ebay: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) --target fake_ebay
	./$(BUILD_DIR)/tests/fake_ebay --port 8787 $(if $(SALE_EVERY),--sale-every $(SALE_EVERY))

bench: build
	for b in $(BUILD_DIR)/bench/*_bench; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD_DIR) ui/dist
