# Everyday targets. `make test` and `make demo` work on a fresh Debian machine:
# they install what is missing first.
SHELL = /bin/bash
R ?= R
RSCRIPT ?= Rscript
BUILD ?= .build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

DEB_PACKAGES = r-base-dev r-cran-testthat r-cran-coda r-cran-posterior r-cran-future \
  r-cran-future.apply r-cran-knitr r-cran-rmarkdown r-cran-roxygen2 r-cran-withr \
  r-cran-progressr r-cran-bayesplot r-cran-ggplot2 r-cran-gridextra r-cran-parallelly pandoc qpdf \
  cmake g++ libgtest-dev libbenchmark-dev valgrind clang-format

.PHONY: deps install test test-cpp test-r demo check bench sanitize asan valgrind \
  format format-check layers objects-check clean doc

# Installs only what is missing, so a second call costs a dpkg query.
deps:
	@missing=""; for p in $(DEB_PACKAGES); do \
	  dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  SUDO=""; [ "$$(id -u)" = 0 ] || SUDO=sudo; \
	  $$SUDO apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing >/dev/null; \
	fi

install: deps
	@mkdir -p $(BUILD)
	$(R) CMD INSTALL --preclean --no-multiarch . >$(BUILD)/install.log 2>&1 || (cat $(BUILD)/install.log; exit 1)
	@echo "installed bexolt"

test-cpp: deps
	cmake -S tests/cpp -B $(BUILD)/cpp -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD)/cpp -j $(JOBS)
	ctest --test-dir $(BUILD)/cpp --output-on-failure -j $(JOBS)

test-r: install
	cd tests/testthat && $(RSCRIPT) -e 'library(testthat); library(bexolt)' \
	  -e 'r <- as.data.frame(test_dir(".", reporter = c("summary", "fail"), stop_on_failure = TRUE))' \
	  -e 'cat(sprintf("testthat: %d passed, %d failed, %d skipped\n", sum(r$$nb) - sum(r$$failed) - sum(r$$skipped), sum(r$$failed), sum(r$$skipped)))'

test: test-cpp test-r

demo: install
	$(RSCRIPT) tools/demo.R report

doc:
	$(R) CMD INSTALL --no-multiarch . >/dev/null && $(RSCRIPT) -e 'roxygen2::roxygenise(load_code = "installed")'

# R CMD build, then R CMD check --as-cran on the tarball in $(BUILD)/check,
# without the parts that need the network (remote incoming checks, URLs,
# the clock) and without the PDF manual. The tarball is built from a copy of
# the files git tracks or would track, so local build products never reach
# it. Fails on an ERROR or a WARNING; NOTEs are listed.
check: deps
	rm -rf $(BUILD)/check && mkdir -p $(BUILD)/check/tree
	if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then \
	  git ls-files -z --cached --others --exclude-standard | \
	    tar --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -xf - -C $(BUILD)/check/tree; \
	else \
	  tar --exclude=./$(BUILD) --exclude=./build -cf - . | tar -xf - -C $(BUILD)/check/tree; \
	fi
	cd $(BUILD)/check && $(R) CMD build tree && \
	  _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_FORCE_SUGGESTS_=false \
	  _R_CHECK_SYSTEM_CLOCK_=0 \
	  $(R) CMD check --as-cran --no-manual bexolt_*.tar.gz || true
	@log=$(BUILD)/check/bexolt.Rcheck/00check.log; test -f $$log || exit 1; \
	grep -A8 -E '\.\.\. (NOTE|WARNING|ERROR)$$' $$log || true; \
	status=$$(grep '^Status:' $$log); echo "R CMD check $$status"; \
	! echo "$$status" | grep -qE 'ERROR|WARNING'

bench: install
	$(RSCRIPT) bench/run.R

# Registration quality side by side (bexolt strategies, fdasrvf, fda, tf, no
# registration) on simulated curves with known warps, on curves that differ
# in height or are warped outside the model's family, on the Berkeley growth
# curves and on fda's pinch curves; writes bench/quality/results.md,
# results.csv and the peer cache peers.csv. Peers need their own library
# (PEER_LIB, see bench/quality/methods.R). Choose a subset with QUALITY_ARGS, e.g.
#   make bench-quality QUALITY_ARGS="cells=5x50x1,10x50x1 seeds=2 methods=bexolt niter_cap=2000"
#   make bench-quality QUALITY_ARGS="cells=heights strategies=default,offset"
# The full grid of bexolt fits takes hours on one core: see results.md.
PEER_LIB ?= /work/lib-peers
QUALITY_ARGS ?=
.PHONY: bench-quality
bench-quality: install
	nice -n 10 $(RSCRIPT) bench/quality/run.R peer_lib=$(PEER_LIB) $(QUALITY_ARGS)

# How often compare_fits()'s criteria pick the true number of components on
# simulated curves with K = 1, 2, 3 (about half an hour on 4 cores); writes
# bench/quality/ncomp.md and ncomp.csv. Re-run it when the sampler changes.
.PHONY: bench-ncomp
bench-ncomp: install
	nice -n 10 $(RSCRIPT) bench/quality/ncomp.R cores=4

# What earlier quality experiments found (mode search, reaching the mode,
# tempering, the pre-alignment alone) is listed under "Tried and not adopted"
# in bench/quality/results.md; their scripts are in commit 8b02348.

# The C++ unit tests under AddressSanitizer (leaks included) and
# UndefinedBehaviorSanitizer, then under ThreadSanitizer, then the testthat
# suite under valgrind.
sanitize: asan tsan valgrind

asan: deps
	cmake -S tests/cpp -B $(BUILD)/cpp-asan -DCMAKE_BUILD_TYPE=Debug -DBEXOLT_SANITIZE=ON >/dev/null
	cmake --build $(BUILD)/cpp-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(BUILD)/cpp-asan --output-on-failure -j $(JOBS)

# The C++ unit tests under ThreadSanitizer: the worker pool and the threaded
# evaluations.
.PHONY: tsan
tsan: deps
	cmake -S tests/cpp -B $(BUILD)/cpp-tsan -DCMAKE_BUILD_TYPE=Debug -DBEXOLT_TSAN=ON >/dev/null
	cmake --build $(BUILD)/cpp-tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir $(BUILD)/cpp-tsan --output-on-failure -j $(JOBS)

# memcheck on the testthat files in VALGRIND_TESTS, logs and summary in
# $(BUILD)/valgrind. Fails on a memcheck error or on a definite leak whose
# stack reaches bexolt.so. The default files call the compiled code most
# directly (the .C entries, bad input, interrupts, fits, registration) and
# take about ten minutes; VALGRIND_TESTS=all runs the whole suite (about
# twenty-five minutes).
VALGRIND_TESTS ?= test-interface.R test-options.R test-reliability.R test-bexolt.R test-register.R test-methods.R
valgrind: install
	R="$(R)" RSCRIPT="$(RSCRIPT)" VALGRIND_OUT=$(BUILD)/valgrind tools/valgrind.sh $(VALGRIND_TESTS)

# Sampled marginals against the exact posterior of constant curves (K = 1
# and K = 2), by Kolmogorov-Smirnov distance; a few minutes on two cores.
.PHONY: posterior-check
posterior-check: install
	$(RSCRIPT) tools/posterior-check.R

# Every C++ file of the core, its tests and its benchmarks.
CXX_FILES = src/*.cpp src/*/*.cpp src/*/*.h inst/include/bexolt.h tests/cpp/*.cpp tests/cpp/*.h \
  tests/cpp/*/*.cpp tests/cpp/*/*.h bench/*.cpp bench/*.h

format:
	clang-format -i $(CXX_FILES)

format-check:
	clang-format --dry-run --Werror $(CXX_FILES)

# numeric -> model -> sampler -> host: a layer includes only those before it;
# only host/ (and rapi.h, which the sampler uses for R_alloc) touches R.
# align/ (the pre-alignment's kernels) stands beside the sampler: it includes
# numeric/ and model/ only, and only host/ includes it.
layers:
	@! grep -n '#include "\(model\|sampler\|host\|align\)/' src/numeric/*.cpp src/numeric/*.h
	@! grep -n '#include "\(sampler\|host\|align\)/' src/model/*.cpp src/model/*.h
	@! grep -n '#include "\(host\|align\)/' src/sampler/*.cpp src/sampler/*.h | grep -v 'host/rapi.h'
	@! grep -n '#include "\(sampler\|host\)/' src/align/*.cpp src/align/*.h
	@! grep -n '#include <R' src/numeric/* src/model/* src/sampler/* src/align/*
	@echo "layers ok"

objects-check:
	@listed=$$(sed -n '/^SOURCES/,/^OBJECTS/p' src/Makevars | tr ' \\' '\n\n' | grep '\.cpp$$' | sort); \
	found=$$(cd src && find . -name '*.cpp' | sed 's|^\./||' | sort); \
	if [ "$$listed" != "$$found" ]; then echo "src/Makevars SOURCES differ from the files:"; \
	  diff <(echo "$$listed") <(echo "$$found"); exit 1; fi; echo "objects ok"

clean:
	rm -rf $(BUILD) $(BUILD)/install.log report src/*.o src/*/*.o src/*.so
