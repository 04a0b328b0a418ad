# The two set-up commands: `make run` and `make test`. Both install what is
# missing (as root), build, then run the service or every test.

BUILD_DIR ?= build
JOBS ?= $(shell nproc)

# What building the service needs.
BUILD_DEPS := cmake make g++ libc6-dev
# What the tests need besides: test frameworks, namespaces and real peers.
TEST_DEPS := googletest libgtest-dev libgmock-dev iproute2 util-linux procps \
             dbus-daemon dbus-bin dbus-tests passwd tzdata systemd
# What `make bench` needs besides: the microbenchmark library, the driver's
# interpreter, namespaces and the system call counter.
BENCH_DEPS := libbenchmark-dev python3 iproute2 util-linux procps strace
BENCH_DIR ?= build-bench
BENCH_TARGETS := zarnu-companion zarnu_floor zarnu_loadgen zarnu_fake_tool zarnu_micro_bench
# What `make deb` needs besides: the Debian packaging tools (dpkg-buildpackage
# also insists on build-essential), systemd's pkg-config file, which names the
# unit directory (in systemd-dev since Debian 13, as in debian/control), and
# what packaging/package_test.sh checks the package with.
DEB_DEPS := build-essential debhelper dpkg-dev lintian man-db pkgconf \
            'systemd-dev | systemd (<< 253-2~)' systemd python3 ufw
# What packaging/package_test.sh alone checks with (the autostart entry): not
# part of deb-deps, which check-system's Debian 13 build runs offline.
PACKAGE_CHECK_DEPS := desktop-file-utils
# What `make fuzz` needs besides: clang with libFuzzer, then the sanitizer
# runtimes of that clang's own version (libclang-rt-14-dev on Debian 12,
# libclang-rt-19-dev on Debian 13).
FUZZ_DEPS := clang
FUZZ_RUNTIME = libclang-rt-$$(clang++ -dumpversion | cut -d. -f1)-dev
FUZZ_SECONDS ?= 60
# `make check-sanitizers`: ASan+UBSan over every test, TSan over the logger
# and the servers. Each process, the built service included, writes its
# sanitizer reports to files under the build dir; any such file fails the run.
# UBSan's vptr check is left out (the second item of the list that becomes
# the sanitizer flags): it probes memory through a pipe, so with descriptors
# exhausted, as in the exhaustion tests, it takes every object for invalid.
# The service has no polymorphism of its own to check.
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
TSAN_TARGETS := zarnu-companion logger_test tcp_test tcp_e2e_test udp_test service_e2e_test
# Tests of targets not built for TSan.
TSAN_SKIP := _NOT_BUILT
SANITIZED_CTEST = ASAN_OPTIONS=log_path=$(abspath $(1))/reports/asan \
                  UBSAN_OPTIONS=log_path=$(abspath $(1))/reports/ubsan:print_stacktrace=1 \
                  TSAN_OPTIONS=log_path=$(abspath $(1))/reports/tsan:second_deadlock_stack=1 \
                  ctest --test-dir $(1) --output-on-failure -j $(JOBS) $(2); status=$$?; \
                  if ls $(1)/reports/* >/dev/null 2>&1; then cat $(1)/reports/*; status=1; fi; \
                  exit $$status
# What `make check-system` needs besides: the pieces of a Debian system that
# the machine's own root boots with (systemd, logind, polkit, the user's bus,
# PAM sessions), the stand-in screen saver, mmdebstrap for the Debian 13 root
# and mkfs for the desktops' layer images, and systemd-nspawn for
# `--boot nspawn`, and QEMU for the guests on each release's own kernel. The
# desktops themselves are installed into those layers, and the guests' kernels
# and ethtool into their roots, never onto the machine.
SYSTEM_DEPS := systemd dbus dbus-user-session libpam-systemd polkitd iproute2 util-linux \
               passwd procps python3 dbus-bin dbus-tests mmdebstrap e2fsprogs systemd-container \
               qemu-system-x86
# Which Debian release to boot (12, 13 or all), and how many locks per desktop
# the latency table takes (each by datagram and by the locker's own method).
SYSTEM_RELEASE ?= all
LOCK_ROUNDS ?= 1
# What starts each system's systemd: the rig's own start (own) or
# systemd-nspawn (nspawn); empty for the rig's default, which
# system/machinery/boots.py names.
SYSTEM_BOOT ?=
# Where `make deb` puts the package; `make install` installs under PREFIX.
DIST_DIR ?= dist
PREFIX ?= /usr

.PHONY: all build run test bench deps test-deps clean deb deb-deps deb-deps-list install uninstall fuzz \
        package-check-deps check-sanitizers check-system

all: build

deps:
	@tools/install-deps.sh $(BUILD_DEPS)

test-deps: deps
	@tools/install-deps.sh $(TEST_DEPS)

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DZARNU_BUILD_TESTS=OFF
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/zarnu-companion

test: test-deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DZARNU_BUILD_TESTS=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

bench: deps
	@tools/install-deps.sh $(BENCH_DEPS)
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DZARNU_BUILD_TESTS=OFF -DZARNU_BUILD_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS) --target $(BENCH_TARGETS)
	python3 bench/run.py --build-dir=$(BENCH_DIR)

fuzz: deps
	@tools/install-deps.sh $(FUZZ_DEPS)
	@tools/install-deps.sh $(FUZZ_RUNTIME)
	FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) fuzz/run.sh

check-sanitizers: test-deps
	rm -rf $(ASAN_DIR)/reports $(TSAN_DIR)/reports
	mkdir -p $(ASAN_DIR)/reports $(TSAN_DIR)/reports
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARNU_BUILD_TESTS=ON \
	      -DZARNU_SANITIZE='address,undefined;-fno-sanitize=vptr'
	cmake --build $(ASAN_DIR) -j $(JOBS)
	$(call SANITIZED_CTEST,$(ASAN_DIR))
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARNU_BUILD_TESTS=ON \
	      -DZARNU_SANITIZE=thread
	cmake --build $(TSAN_DIR) -j $(JOBS) --target $(TSAN_TARGETS)
	$(call SANITIZED_CTEST,$(TSAN_DIR),-E '$(TSAN_SKIP)')

deb-deps: deps
	@tools/install-deps.sh $(DEB_DEPS)

package-check-deps: deb-deps
	@tools/install-deps.sh $(PACKAGE_CHECK_DEPS)

# What deb-deps installs, one dependency a line: check-system builds the
# package on Debian 13 over a layer of these.
deb-deps-list:
	@printf '%s\n' $(BUILD_DEPS) $(DEB_DEPS)

deb: deb-deps
	packaging/build-deb.sh $(DIST_DIR) $(JOBS)

# The package on booted Debian 12 and 13 systems (root; see
# system/README.md). The checks take the service's lock methods from its own
# table, as zarnu_lock_methods prints it.
check-system: deb test-deps
	@tools/install-deps.sh $(SYSTEM_DEPS)
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DZARNU_BUILD_TESTS=ON
	cmake --build $(BUILD_DIR) --target zarnu_lock_methods
	$(BUILD_DIR)/zarnu_lock_methods > $(BUILD_DIR)/lock-methods.tsv
	python3 system/check_system.py --release $(SYSTEM_RELEASE) --lock-rounds $(LOCK_ROUNDS) \
	  $(if $(SYSTEM_BOOT),--boot $(SYSTEM_BOOT)) \
	  --lock-methods $(BUILD_DIR)/lock-methods.tsv \
	  --deb $(DIST_DIR)/zarnu-companion_$$(packaging/deb-version.sh)_$$(dpkg-architecture -qDEB_HOST_ARCH).deb

# Every program the install rules name, so that a fresh build dir installs.
INSTALL_TARGETS := zarnu-companion zarnu-ctl zarnu-arm-wake
# What the last `make install` from BUILD_DIR put where: cmake's manifest
# with DESTDIR before each path, which the manifest leaves out.
INSTALLED := $(BUILD_DIR)/installed-files.txt

install: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DZARNU_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target $(INSTALL_TARGETS)
	DESTDIR=$(DESTDIR) cmake --install $(BUILD_DIR)
	sed 's|^|$(abspath $(DESTDIR))|' $(BUILD_DIR)/install_manifest.txt > $(INSTALLED)

# Removes the files the last `make install` from BUILD_DIR put there, then
# the package's own directories once empty (zarnu-companion/ under libexec
# and doc), never one that other packages share.
uninstall:
	@test -f $(INSTALLED) || { echo "no $(INSTALLED): nothing was installed from $(BUILD_DIR)" >&2; exit 1; }
	xargs -r -d '\n' rm -f -- < $(INSTALLED)
	sed -n 's|/[^/]*$$||p' $(INSTALLED) | sort -u | grep '/zarnu-companion$$' | \
	  xargs -r -d '\n' rmdir --ignore-fail-on-non-empty --
	rm -f $(INSTALLED)

clean:
	rm -rf $(BUILD_DIR)
