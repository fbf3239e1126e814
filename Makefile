# SPDX-FileCopyrightText: The Lumbrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

# The two commands of the README: `make run` and `make test`.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: run test build deps configure bench sanitize clean install install-configure uninstall deb screenshots

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/bin/lumbrel

test: build
	@QT_QPA_PLATFORM=offscreen ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The program (stripped), its desktop entry, metainfo, man page and icons, into $(PREFIX)
# (`make install PREFIX=~/.local`; DESTDIR=… for a staged install). Builds only what it installs, not the
# tests, and installs no packages: `make build` (or `make run`) does that.
install: install-configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target lumbrel lumbrel-icons
	@cmake --install $(BUILD_DIR) --prefix $(PREFIX) --component lumbrel --strip
	@touch $(BUILD_DIR)/installed-files.txt
	@# CMake's list leaves DESTDIR out.
	@sed 's|^|$(DESTDIR)|' $(BUILD_DIR)/install_manifest_lumbrel.txt | sort -u - $(BUILD_DIR)/installed-files.txt >$(BUILD_DIR)/installed-files.new
	@mv $(BUILD_DIR)/installed-files.new $(BUILD_DIR)/installed-files.txt

# The same configuration as `configure`, without installing what is missing.
install-configure:
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS) >/dev/null

# Removes every file that `make install` put in place from this BUILD_DIR (each install adds its files,
# whatever its PREFIX or DESTDIR, to installed-files.txt). Folders stay: they may be shared.
uninstall:
	@test -f $(BUILD_DIR)/installed-files.txt || { echo "uninstall: nothing was installed from $(BUILD_DIR)"; exit 1; }
	@while IFS= read -r file; do \
	  if [ -f "$$file" ] || [ -L "$$file" ]; then rm -f -- "$$file" && echo "Removed $$file"; fi; \
	done <$(BUILD_DIR)/installed-files.txt
	@rm -f $(BUILD_DIR)/installed-files.txt

# The Debian package, built as a distribution builds it (without the tests): ../lumbrel_*.deb.
deb:
	@dpkg-buildpackage -us -uc -b

# Pictures of every window on a generated demo library: $(BUILD_DIR)/screenshots/*.png.
screenshots: build
	@scripts/screenshots $(BUILD_DIR)

# Benchmarks are not part of `make test`.
bench: deps
	@cmake -S . -B $(BUILD_DIR)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMBREL_BUILD_TESTS=OFF -DLUMBREL_BUILD_BENCH=ON >/dev/null
	@cmake --build $(BUILD_DIR)-bench -j $(JOBS)
	@echo "Benchmarks are in $(BUILD_DIR)-bench/bench/"

# The test suite under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	@$(MAKE) test BUILD_DIR=$(BUILD_DIR)-asan CMAKE_FLAGS="-DLUMBREL_SANITIZE=ON"

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-bench $(BUILD_DIR)-asan
