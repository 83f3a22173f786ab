# Everyday targets. `make test` and `make demo` work on a fresh Debian machine:
# they install what is missing first.
SHELL = /bin/bash
R ?= R
RSCRIPT ?= Rscript
BUILD ?= .build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

DEB_PACKAGES = r-base-dev r-cran-testthat r-cran-coda r-cran-posterior r-cran-future \
  r-cran-future.apply r-cran-knitr r-cran-rmarkdown r-cran-roxygen2 pandoc qpdf \
  cmake g++ libgtest-dev libbenchmark-dev valgrind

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
	$(R) CMD INSTALL --no-multiarch . >$(BUILD)/install.log 2>&1 || (cat $(BUILD)/install.log; exit 1)
	@echo "installed bexolt"

test-cpp: deps
	cmake -S tests/cpp -B $(BUILD)/cpp -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD)/cpp -j $(JOBS)
	ctest --test-dir $(BUILD)/cpp --output-on-failure -j $(JOBS)

test-r: install
	cd tests/testthat && $(RSCRIPT) -e 'library(testthat); library(bexolt); \
	  r <- as.data.frame(test_dir(".", reporter = c("summary", "fail"), stop_on_failure = TRUE)); \
	  cat(sprintf("testthat: %d passed, %d failed, %d skipped\n", \
	    sum(r$$nb) - sum(r$$failed) - sum(r$$skipped), sum(r$$failed), sum(r$$skipped)))'

test: test-cpp test-r

demo: install
	$(RSCRIPT) tools/demo.R report

doc:
	$(R) CMD INSTALL --no-multiarch . >/dev/null && $(RSCRIPT) -e 'roxygen2::roxygenise(load_code = "installed")'

check: deps
	rm -rf $(BUILD)/check && mkdir -p $(BUILD)/check
	cd $(BUILD)/check && $(R) CMD build ../.. && \
	  _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_FORCE_SUGGESTS_=false \
	  $(R) CMD check --as-cran --no-manual bexolt_*.tar.gz

bench: install
	$(RSCRIPT) bench/run.R

sanitize: asan valgrind

asan: deps
	cmake -S tests/cpp -B $(BUILD)/cpp-asan -DCMAKE_BUILD_TYPE=Debug -DBEXOLT_SANITIZE=ON >/dev/null
	cmake --build $(BUILD)/cpp-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 ctest --test-dir $(BUILD)/cpp-asan --output-on-failure -j $(JOBS)

valgrind: install
	cd tests/testthat && $(R) -d "valgrind --error-exitcode=1 --leak-check=full" --vanilla \
	  -e 'library(testthat); library(bexolt); test_dir(".", stop_on_failure = TRUE)'

format:
	clang-format -i src/*/*.cpp src/*/*.h inst/include/bexolt.h tests/cpp/*.cpp tests/cpp/*/*.cpp

format-check:
	clang-format --dry-run --Werror src/*/*.cpp src/*/*.h inst/include/bexolt.h

# numeric -> model -> sampler -> host: a layer includes only those before it;
# only host/ (and rapi.h, which the sampler uses for R_alloc) touches R.
layers:
	@! grep -n '#include "\(model\|sampler\|host\)/' src/numeric/*.cpp src/numeric/*.h
	@! grep -n '#include "\(sampler\|host\)/' src/model/*.cpp src/model/*.h
	@! grep -n '#include "host/' src/sampler/*.cpp src/sampler/*.h | grep -v 'host/rapi.h'
	@! grep -n '#include <R' src/numeric/* src/model/* src/sampler/*
	@echo "layers ok"

objects-check:
	@listed=$$(sed -n '/^SOURCES/,/^OBJECTS/p' src/Makevars | tr ' \\' '\n\n' | grep '\.cpp$$' | sort); \
	found=$$(cd src && find . -name '*.cpp' | sed 's|^\./||' | sort); \
	if [ "$$listed" != "$$found" ]; then echo "src/Makevars SOURCES differ from the files:"; \
	  diff <(echo "$$listed") <(echo "$$found"); exit 1; fi; echo "objects ok"

clean:
	rm -rf $(BUILD) $(BUILD)/install.log report src/*.o src/*/*.o src/*.so
