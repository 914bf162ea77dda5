# Developer commands. Each target installs what is missing (Debian packages
# when run as root), builds the package into the project-local library .lib
# and runs. See DEVELOPERS.md.
R_LIB := $(CURDIR)/.lib
RSCRIPT = $(PAR) R_LIBS=$(R_LIB) Rscript --vanilla
DEB_PACKAGES := r-base-dev r-cran-rcpp r-cran-rcpparmadillo r-cran-testthat r-cran-generics \
  r-cran-future r-cran-future.apply r-cran-parallelly r-cran-progressr \
  r-cran-sandwich r-cran-xts r-cran-zoo r-cran-bench r-cran-broom \
  r-cran-knitr r-cran-rmarkdown pandoc r-cran-ggplot2
SITE_PACKAGES := r-cran-pkgdown
SOURCES := DESCRIPTION NAMESPACE $(wildcard R/*.R) $(wildcard src/*.cpp src/*.h) src/Makevars \
  $(wildcard inst/*/*) $(wildcard man/*.Rd) $(wildcard vignettes/*.Rmd)
STAMP := $(R_LIB)/corvex/DESCRIPTION
NPROC := $(shell nproc 2>/dev/null || echo 2)
# R's own make runs for the package and the test library compile in parallel.
PAR := env -u MAKEFLAGS -u MAKELEVEL -u MFLAGS MAKEFLAGS=-j$(NPROC)

LINT_PACKAGES := r-cran-lintr r-cran-roxygen2 clang-format
# What R CMD check --as-cran runs besides R: qpdf checks the vignette's PDFs.
CHECK_PACKAGES := qpdf
# A real scheduler for the suite's cluster test (run as root; skipped otherwise).
SLURM_PACKAGES := slurm-wlm munge r-cran-future.batchtools

.PHONY: readme readme-check lint slurm slurm-stop check-without-ggplot2 demo test bench fuzz sanitize valgrind tsan deps install check site format format-check clean

demo: install
	$(RSCRIPT) tools/demo.R

# README.md is knitted from README.Rmd, whose examples run: `make readme`
# rewrites it; readme-check (part of lint) fails when the committed one
# differs from what they print.
readme: install
	$(RSCRIPT) tools/readme.R

readme-check: install
	$(RSCRIPT) tools/readme.R --check

test: install
	@[ "$$(id -u)" -ne 0 ] || bash tools/install-deps.sh $(SLURM_PACKAGES)
	$(RSCRIPT) tools/run-tests.R

# A single-node Slurm cluster on this machine (state in .slurm/), started
# when none answers; slurm-stop stops what it started.
slurm:
	@bash tools/install-deps.sh $(SLURM_PACKAGES)
	@echo "SLURM_CONF=$$(bash tools/slurm/start.sh)"

slurm-stop:
	bash tools/slurm/stop.sh

bench: install
	$(RSCRIPT) bench/bench.R
	$(RSCRIPT) bench/session.R
	$(RSCRIPT) bench/universe.R

FUZZ_SEED ?= 1
FUZZ_CALLS ?= 20000
fuzz: install
	$(RSCRIPT) tools/fuzz/fuzz.R $(FUZZ_SEED) $(FUZZ_CALLS) entry
	$(RSCRIPT) tools/fuzz/fuzz.R $(FUZZ_SEED) $(FUZZ_CALLS) interface

# Memory checks, run on demand: the suite under AddressSanitizer and
# UBSan, and a battery under valgrind memcheck and gctorture.
sanitize: deps
	bash tools/memcheck/sanitize.sh

valgrind: install
	bash tools/memcheck/valgrind.sh

# The threaded entry points under ThreadSanitizer, with interrupts.
tsan: install
	bash tools/memcheck/tsan.sh

deps:
	@bash tools/install-deps.sh $(DEB_PACKAGES)

install: deps $(STAMP)

$(STAMP): $(SOURCES)
	@mkdir -p $(R_LIB)
	$(PAR) R CMD INSTALL --no-test-load --preclean -l $(R_LIB) . >$(R_LIB)/install.log 2>&1 || \
	  { cat $(R_LIB)/install.log; exit 1; }
	@touch $(STAMP)

# The tarball as users get it: the vignette built, then checked as CRAN
# checks a submission, offline (the incoming checks that ask CRAN are off;
# the PDF manual needs LaTeX, which the machine need not have). Fails on
# any error or warning; notes are read in the log.
check: install
	@bash tools/install-deps.sh $(CHECK_PACKAGES)
	rm -rf corvex.Rcheck corvex_*.tar.gz
	$(PAR) R_LIBS=$(R_LIB) R CMD build .
	$(PAR) _R_CHECK_FORCE_SUGGESTS_=false _R_CHECK_CRAN_INCOMING_=false \
	  _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_FUTURE_FILE_TIMESTAMPS_=false \
	  R_LIBS=$(R_LIB) R CMD check --as-cran --no-manual corvex_*.tar.gz
	@grep -E '^Status: (OK|[0-9]+ NOTEs?)$$' corvex.Rcheck/00check.log || \
	  { echo "R CMD check found errors or warnings:"; grep -E '^\* .*(WARNING|ERROR)' corvex.Rcheck/00check.log; exit 1; }

# The same check as a user without ggplot2 (only suggested) sees it.
check-without-ggplot2: check
	bash tools/check-without.sh ggplot2

# The documentation site (README as home page, the vignette as an article,
# the reference grouped by task) in site/, which git ignores. Built offline:
# pkgdown would otherwise ask CRAN whether the package is there.
site: install
	@bash tools/install-deps.sh $(SITE_PACKAGES)
	$(RSCRIPT) -e 'options(pkgdown.internet = FALSE); pkgdown::build_site(".", lazy = FALSE, preview = FALSE, install = FALSE, new_process = FALSE)'
	@echo "site built: $(CURDIR)/site/index.html"

format:
	clang-format -i src/*.cpp src/*.h tests/testlib/*.cpp

format-check:
	@bash tools/install-deps.sh clang-format
	clang-format --dry-run --Werror src/*.cpp src/*.h tests/testlib/*.cpp

# What keeps the code as it is: the C++ format, the R style (.lintr) and
# the project's conventions, man/ and NAMESPACE as roxygen makes them, and
# README.md as its examples print it.
lint: install
	@bash tools/install-deps.sh $(LINT_PACKAGES)
	$(MAKE) --no-print-directory format-check
	$(RSCRIPT) tools/lint/conventions.R
	bash tools/lint/roxygen-check.sh $(R_LIB)
	$(MAKE) --no-print-directory readme-check

clean:
	rm -rf $(R_LIB) .lib-sanitize .lib-tsan corvex.Rcheck corvex_*.tar.gz src/*.o src/*.so tests/testlib/build \
	  tests/testlib/build-sanitize
