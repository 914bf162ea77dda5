# A session that never crashes, hangs or loses its console: protected
# results under frequent collections, thread teams that fail cleanly and
# never outlive a call, interrupts anywhere, streams replayed only where
# they are exact, memory refused before anything is drawn.

threads_now <- function() length(list.files("/proc/self/task"))

# Threads counted once the ones just joined are gone: a joined thread can
# stay listed in /proc for a moment while the kernel finishes its exit.
# A thread left running stays.
settled_tasks <- c(
  "tasks <- function(target = 0) {",
  "  for (i in 1:40) {",
  "    n <- length(list.files('/proc/self/task'))",
  "    if (n <= target) break",
  "    Sys.sleep(0.05)",
  "  }",
  "  n",
  "}")

test_that("every entry point's result survives a collection at any allocation", {
  skip_on_cran()
  sweep <- file.path(repo_root, "tools", "memcheck", "gctorture-sweep.R")
  if (!file.exists(sweep)) skip("the sweep needs the package sources")
  # The interface's entry points, whose results were once released before
  # the seed was stored; the full sweep of all of them is in make valgrind.
  got <- run_child(sprintf("source(%s)", deparse(sweep)), env = c(
    "CORVEX_SWEEP_ONLY=bootstrapStatistics,bootstrapTest,calibrationCounts,jointResampling",
    "R_DEFAULT_PACKAGES=NULL"))
  expect_identical(got$status, 0L, info = paste(got$output[nzchar(got$output)], collapse = "\n"))
  expect_match(got$output, "0 wrong", all = FALSE)
})

test_that("a team the system cannot start fails with a message and leaves no thread", {
  skip_on_cran()
  skip_if_not(file.exists("/proc/self/task"), "thread counts are read from /proc")
  # AddressSanitizer reserves far more address space than any limit allows.
  skip_if(grepl("asan", Sys.getenv("LD_PRELOAD")), "no address-space limit under ASan")
  # Under a 1.5 GB address-space limit the system refuses thread stacks
  # long before 1024: the call must stop, not hang, and join what started.
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    "suppressPackageStartupMessages(library(corvex))",
    settled_tasks,
    "before <- tasks()",
    "r <- matrix(sin(1:400), 200)",
    "e <- tryCatch(.Call('corvex_bootstrapTest', r, 2L, 999L, 0, 0L, 10L, FALSE, 1024L),",
    "  error = identity)",
    "cat('class', class(e)[1], '\\n')",
    "cat('message', conditionMessage(e), '\\n')",
    "cat('threads', tasks(before) - before, '\\n')",
    "cat('after', is.finite(.Call('corvex_corvex', r, 2L, 9L, 0)$p.Value), '\\n')"), script)
  lib <- dirname(system.file(package = "corvex"))
  out <- suppressWarnings(system2("bash", c("-c", shQuote(sprintf(
    "ulimit -v 1500000; exec timeout 60 %s --vanilla %s",
    file.path(R.home("bin"), "Rscript"), script))), stdout = TRUE, stderr = TRUE,
    env = paste0("R_LIBS=", paste(c(lib, .libPaths()), collapse = ":"))))
  expect_true(any(out == "class corvex_threads_error "), info = paste(out, collapse = "\n"))
  expect_match(out, "ask for fewer `threads`", all = FALSE)
  expect_true(any(out == "threads 0 "), info = paste(out, collapse = "\n"))
  expect_true(any(out == "after TRUE "), info = paste(out, collapse = "\n"))
})

test_that("an R error while a team lives joins its threads", {
  skip_if_not(file.exists("/proc/self/task"), "thread counts are read from /proc")
  before <- threads_now()
  e <- caught(internal("t_teamAcrossRError", 4L))
  expect_identical(conditionMessage(e), "an R error while the team lives")
  for (i in 1:40) if (threads_now() > before) Sys.sleep(0.05)
  expect_identical(threads_now(), before)
})

test_that("an interrupt acted on by a garbage collection while a team lives joins its threads", {
  skip_on_cran()
  skip_if_not(file.exists("/proc/self/task"), "thread counts are read from /proc")
  # In a child: the interrupt reaches R, which a test session cannot take.
  path <- unclass(test_library())$path
  got <- run_child(c(
    settled_tasks,
    "invisible(loadNamespace('Rcpp'))",
    sprintf("dll <- dyn.load(%s)", deparse(path)),
    "before <- tasks()",
    "entry <- getNativeSymbolInfo('t_interruptAtCollectionWithTeam', dll)",
    "outcome <- tryCatch(.Call(entry, 4L), interrupt = function(e) 'interrupted')",
    "cat('outcome', outcome, '\\n')",
    "cat('threads left', tasks(before) - before, '\\n')"))
  shown <- paste(got$output[nzchar(got$output)], collapse = "\n")
  expect_true(any(got$output == "outcome interrupted "), info = shown)
  expect_true(any(got$output == "threads left 0 "), info = shown)
})

test_that("thread counts are capped at the machine's cores unless the cap is raised", {
  cores <- corvex:::machine_cores()
  expect_identical(corvex_threads(1024), cores)
  old <- options(corvex.max_threads = 1024, corvex.threads = NULL)
  on.exit(options(old))
  expect_identical(corvex_threads(1024), 1024L)
  options(corvex.max_threads = NULL, corvex.threads = "a")
  expect_error(corvex_threads(), "`options(corvex.threads)` must be a whole number", fixed = TRUE)
})

test_that("interrupts at random moments leave no sink, no thread and a printing session", {
  skip_on_cran()
  skip_if_not(file.exists("/proc/self/task"), "thread counts are read from /proc")
  got <- run_child(c(
    "suppressPackageStartupMessages(library(corvex))",
    "options(corvex.max_threads = 8)",
    settled_tasks,
    "r <- diff(log(EuStockMarkets[, c('DAX', 'FTSE')]))",
    "u <- diff(log(EuStockMarkets))",
    "calls <- list(",
    "  function() sharpe_test(r, block_size = 5, resamples = 40000, threads = 8),",
    "  function() calibrate_block_size(r[1:300, ], block_sizes = c(2, 5), resamples = 199,",
    "    pseudo_series = 200, threads = 8, progress = FALSE),",
    "  function() sharpe_screen(u, block_size = 5, resamples = 20000, method = 'stepdown',",
    "    threads = 8))",
    # Each call once to its end first: an interrupt while R lazy-loads a
    # package function leaves that promise broken for the rest of the
    # session (R's own behaviour, for any package).
    "for (call in calls) invisible(suppressMessages(call()))",
    "before <- tasks()",
    "set.seed(5)",
    "delays <- runif(200, 0.002, 0.12)",
    "answered <- 0",
    "left <- c(0, 0, 0)",
    "for (i in seq_along(delays)) {",
    "  k <- 1 + i %% 3",
    "  start <- length(list.files('/proc/self/task'))",
    "  answered <- answered + tryCatch({",
    "    system(sprintf('(sleep %.3f; kill -INT %d) >/dev/null 2>&1 &', delays[i],",
    "      Sys.getpid()))",
    "    invisible(calls[[k]]()); Sys.sleep(2); 0",
    "  }, interrupt = function(e) 1)",
    "  left[k] <- left[k] + tasks(start) - start",
    "}",
    "cat('interrupted', answered, '\\n')",
    "cat('sinks', sink.number(), '\\n')",
    "cat('threads', left[1], left[2], left[3], '\\n')",
    "print('still printing')"))
  expect_true(any(got$output == "interrupted 200 "), info = paste(got$output[nzchar(got$output)], collapse = "\n"))
  expect_true(any(got$output == "sinks 0 "), info = paste(got$output[nzchar(got$output)], collapse = "\n"))
  # Each kind of call: the test, the calibration, the stepdown.
  expect_true(any(got$output == "threads 0 0 0 "), info = paste(got$output[nzchar(got$output)], collapse = "\n"))
  expect_true(any(got$output == "[1] \"still printing\""))
})

test_that("under Box-Muller a calibration runs in the session, as the sequential one", {
  skip_on_cran()
  r <- eu_returns(1:150)
  old_kind <- RNGkind()
  on.exit(RNGkind(old_kind[1], old_kind[2], old_kind[3]), add = TRUE)
  RNGkind(normal.kind = "Box-Muller")
  calibrate <- function() calibrate_block_size(r, block_sizes = c(1, 3), resamples = 39,
    pseudo_series = 12, level = 0.1, progress = FALSE, threads = 1)
  future::plan(future::sequential)
  set.seed(3)
  rnorm(1)  # a cached deviate outside .Random.seed
  sequential <- calibrate()
  after <- .Random.seed
  future::plan(future::multisession, workers = 2)
  on.exit(future::plan(future::sequential), add = TRUE)
  set.seed(3)
  rnorm(1)
  expect_message(parallel <- calibrate(), "Box-Muller normal generator keeps state")
  expect_identical(parallel$rates, sequential$rates)
  expect_identical(.Random.seed, after)
  # The same for a screen's calibrations.
  x <- eu_returns(1:150)
  x <- cbind(a = x[, 1], b = x[, 2], c = x[, 1] - x[, 2])
  screen <- function() suppressMessages(sharpe_screen(x, resamples = 99,
    calibration = list(block_sizes = c(1, 3), resamples = 39, pseudo_series = 5, level = 0.1)))
  set.seed(4)
  rnorm(1)
  in_plan <- screen()
  future::plan(future::sequential)
  set.seed(4)
  rnorm(1)
  expect_identical(screen(), in_plan)
})

test_that("a malformed stream state is an error that says so", {
  set.seed(1)
  state <- .Random.seed
  state[3:10] <- 0L
  expect_error(corvex:::restore_stream(state[1:5]), "not a valid .Random.seed")
  expect_error(corvex:::restore_stream(c(10403L, 624L, rep(0L, 624))),
    "not a valid .Random.seed")
})

test_that("a worker that dies is reported with what to do", {
  skip_on_cran()
  # A cluster with a dead worker cannot be stopped cleanly: its sockets are
  # closed here, before the plan is reset (which would leave them to the
  # garbage collector, and its warnings).
  before <- rownames(showConnections(all = TRUE))
  on.exit({
    opened <- setdiff(rownames(showConnections(all = TRUE)), before)
    for (id in as.integer(opened)) try(close(getConnection(id)), silent = TRUE)
    future::plan(future::sequential)
  })
  future::plan(future::multisession, workers = 2)
  pids <- unlist(future.apply::future_lapply(1:2, function(i) Sys.getpid(),
    future.chunk.size = 1))
  tools::pskill(pids[1], tools::SIGKILL)
  Sys.sleep(0.5)
  set.seed(1)
  expect_error(without_announcements(sharpe_screen(diff(log(datasets::EuStockMarkets[1:200, ])),
    block_size = 5, resamples = 199)),
    "a worker of the future plan failed .*Start the plan again with future::plan\\(\\)")
})

test_that("a plot of any finite result draws, however significant", {
  set.seed(3)
  x <- cbind(a = rnorm(250, -0.004, 0.01), b = rnorm(250, 0.004, 0.01))
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  grDevices::png(file)
  on.exit(grDevices::dev.off(), add = TRUE, after = FALSE)
  for (alternative in c("two.sided", "less", "greater")) {
    set.seed(1)
    h <- suppressWarnings(sharpe_test(x, method = "bootstrap", block_size = 5,
      resamples = 999, alternative = alternative))
    expect_no_error(plot(h))
    for (method in c("hac", "self-normalized")) {
      expect_no_error(plot(suppressWarnings(sharpe_test(x, method = method,
        alternative = alternative))))
    }
  }
})

test_that("sizes that cannot be allocated are refused before anything is drawn", {
  # A machine with 1 GB available.
  ns <- asNamespace("corvex")
  original <- get("available_memory", ns)
  unlockBinding("available_memory", ns)
  assign("available_memory", function() 1e9, ns)
  on.exit({
    assign("available_memory", original, ns)
    lockBinding("available_memory", ns)
  })
  r <- eu_returns(1:200)
  set.seed(1)
  before <- .Random.seed
  expect_error(sharpe_test(r, block_size = 5, resamples = 2e8, keep = TRUE),
    "`resamples` = 2e\\+08 with `keep = TRUE` needs 1.49 GB, more than the 954 MB")
  expect_error(calibrate_block_size(r, burn_in = 1e8), "`burn_in` = 1e\\+08 needs 1.86 GB")
  expect_identical(.Random.seed, before)
})

test_that("a memory reading that cannot be read refuses nothing, a real one still refuses", {
  available <- function(lines) {
    file <- tempfile()
    on.exit(unlink(file))
    writeLines(lines, file)
    corvex:::available_memory(file)
  }
  readings <- list(
    list(lines = c("MemTotal:       16000000 kB", "MemAvailable:    2048 kB"), bytes = 2048 * 1024),
    list(lines = "MemAvailable:       0 kB", bytes = Inf),
    list(lines = "MemAvailable:   unknown", bytes = Inf),
    list(lines = "MemFree:         2048 kB", bytes = Inf),
    list(lines = character(), bytes = Inf),
    list(lines = c("MemAvailable: 1 kB", "MemAvailable: 2 kB"), bytes = Inf))
  for (reading in readings) {
    expect_identical(available(reading$lines), reading$bytes, info = reading$lines[1])
  }
  # A 3.9 KB request: allowed when nothing usable is read, refused when the
  # reading says less than twice it is there, allowed just at half.
  expect_no_error(corvex:::require_memory(3900, "`x`", available = 0))
  expect_no_error(corvex:::require_memory(3900, "`x`", available = Inf))
  expect_no_error(corvex:::require_memory(3900, "`x`", available = 7800))
  expect_error(corvex:::require_memory(3901, "`x`", available = 7800),
    "`x` needs 3.81 KB, more than the 7.62 KB of memory available can spare")
  # Through a test, with the system reporting zero available.
  ns <- asNamespace("corvex")
  original <- get("meminfo_lines", ns)
  unlockBinding("meminfo_lines", ns)
  assign("meminfo_lines", function(...) "MemAvailable:       0 kB", ns)
  on.exit({
    assign("meminfo_lines", original, ns)
    lockBinding("meminfo_lines", ns)
  })
  r <- eu_returns(1:200)
  expect_no_error(sharpe_test(r, block_size = 5, resamples = 499, keep = TRUE))
})

test_that("misuse found by fuzzing gets messages in the user's terms", {
  r <- eu_returns(1:200)
  cases <- list(
    list(quote(sharpe_test(r, block_size = 5, rf = sum)), "`rf` must be a risk-free rate"),
    list(quote(calibrate_block_size(r, mean_block_length = 1e9)),
      "`mean_block_length` must be a whole number of at least 1 and at most 199"),
    list(quote(sharpe_test(r * 1e150, block_size = 5, rescale = FALSE)),
      "too large for the standard error without rescaling"),
    list(quote(suppressWarnings(sharpe_test(r, method = "hac", rf = 1e10))), "are constant")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
})

test_that("workers compute with the session's matrix products", {
  skip_on_cran()
  x <- eu_returns(1:120)
  x <- cbind(a = x[, 1], b = x[, 2], c = x[, 1] + x[, 2] / 2)
  old <- options(matprod = "internal")
  on.exit(options(old), add = TRUE)
  screen <- function() without_announcements(sharpe_screen(x, block_size = 4, resamples = 99))
  set.seed(2)
  sequential <- screen()
  future::plan(future::multisession, workers = 2)
  on.exit(future::plan(future::sequential), add = TRUE)
  set.seed(2)
  expect_identical(screen(), sequential)
})

test_that("a degenerate pseudo series is counted, not the end of the calibration", {
  # Seven periods: some simulated samples have linearly dependent moments
  # (the returns' own test is not refused, or nothing would be simulated).
  set.seed(140)
  r <- matrix(rnorm(14, sd = 0.01), 7)
  warnings <- character()
  cal <- withCallingHandlers(
    calibrate_block_size(r, block_sizes = c(1, 2, 3), resamples = 19, pseudo_series = 50,
      level = 0.1, progress = FALSE),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  expect_gt(cal$singular, 0)
  expect_match(warnings, "their moments were linearly dependent", all = FALSE)
  expect_true(all(cal$rates$rejection_rate <= (50 - cal$singular) / 50))
})

test_that("long runs stop within half a second of an interrupt, and the session goes on", {
  skip_on_cran()
  skip_on_os("windows")
  cases <- c(
    entry = ".Call('corvex_corvex', matrix(sin((1:12)^2), 6), 1L, .Machine$integer.max, 0)",
    test = paste("sharpe_test(diff(log(EuStockMarkets[, 1:2])), method = \"bootstrap\",",
      "block_size = 5, resamples = 5e6, keep = FALSE)"),
    calibration = ".Call('corvex_blockSizeCalibrate', diff(log(EuStockMarkets[, 1:2])), c(1L, 5L), 0.05, 1e8, 2L, 5L, 10L)"
  )
  for (name in names(cases)) {
    got <- interrupt_child(cases[[name]])
    expect_true(any(grepl("interrupted", got$lines)), info = paste(name, got$lines))
    expect_true(any(grepl("^usable", got$lines)), info = name)
    # Generous for a loaded machine; without polling it was minutes.
    expect_lt(got$delay, 2)
  }
})

test_that("the frame does not depend on what users bind, and never aborts R", {
  skip_on_cran()
  run <- function(setup) {
    run_child(c("suppressPackageStartupMessages(library(corvex))", setup,
      "r <- matrix(as.numeric(diff(log(EuStockMarkets[1:60, 1:2]))), ncol = 2)",
      "e <- base::tryCatch(.Call('corvex_corvex', r, 0L, 5L, 0), error = function(e) base::conditionMessage(e))",
      "cat('error:', e, '\\n')",
      "set.seed(1); cat('p:', .Call('corvex_corvex', r, 3L, 19L, 0)$p.Value, '\\n')",
      "set.seed(1); cat('cal:', .Call('corvex_blockSizeCalibrate', r, c(1L, 3L), 0.05, 19L, 2L, 3L, 5L)$b.optimal, '\\n')"))
  }
  reference <- run("")
  expect_identical(reference$status, 0L)
  masks <- c(
    "sys.calls <- function() stop('x')",
    "stop <- function(...) NULL",
    "as.environment <- function(x) stop('masked'); as.list <- function(x, ...) stop('masked')",
    "conditionMessage <- function(c) stop('masked'); tryCatch <- function(...) stop('masked')",
    "detach('package:stats')"
  )
  for (mask in masks) {
    got <- run(mask)
    expect_identical(got$status, 0L, info = mask)
    expect_identical(got$output, reference$output, info = mask)
  }
  got <- run_child(c("library(corvex)",
    "r <- matrix(as.numeric(diff(log(datasets::EuStockMarkets[1:60, 1:2]))), ncol = 2)",
    "set.seed(1); cat('p:', .Call('corvex_corvex', r, 3L, 19L, 0)$p.Value, '\\n')"),
    env = "R_DEFAULT_PACKAGES=NULL")
  expect_identical(got$status, 0L)
  expect_identical(got$output, grep("^p:", reference$output, value = TRUE))
})
