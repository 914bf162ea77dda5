# A calibration, a pairwise screen and the test for superior predictive
# ability on a real Slurm scheduler through future.batchtools, one job per
# piece: the same rates, p-values and stream as in one session. The
# cluster is this machine's own (tools/slurm), used when one answers,
# otherwise started here (as root) and stopped after.

slurm_answers <- function(conf) {
  file.exists(conf) && identical(suppressWarnings(system2("timeout", c("5", "sinfo", "-h"),
    env = paste0("SLURM_CONF=", shQuote(conf)), stdout = FALSE, stderr = FALSE)), 0L)
}

test_that("a calibration, a screen and the SPA on a Slurm cluster equal the sequential ones", {
  skip_on_cran()
  skip_if_not_installed("future.batchtools")
  skip_if_not(has_sources, "the cluster scripts need the package sources")
  skip_if(grepl("asan|tsan", Sys.getenv("LD_PRELOAD")),
    "the jobs would run under the sanitizers' preload")
  skip_if(!nzchar(Sys.which("slurmctld")) || !nzchar(Sys.which("munged")),
    "Slurm is not installed (Debian's slurm-wlm and munge)")
  # A cluster started with `make slurm` is used as it is; otherwise the test
  # starts one of its own, in a state directory of its own on free ports, so
  # it runs beside another checkout's cluster. That directory is outside R's
  # session folder, which only its owner may enter, and munge's daemon runs
  # as a user of its own.
  conf <- file.path(repo_root, ".slurm", "slurm.conf")
  if (!slurm_answers(conf)) {
    skip_if(Sys.info()[["effective_user"]] != "root",
      "no Slurm cluster answers, and starting one needs root")
    state <- tempfile("corvex-slurm-", tmpdir = dirname(tempdir()))
    dir.create(state)
    conf <- file.path(state, "slurm.conf")
    scripts <- file.path(repo_root, "tools", "slurm")
    env <- paste0("CORVEX_SLURM_DIR=", shQuote(state))
    on.exit({
      system2("bash", file.path(scripts, "stop.sh"), env = env)
      unlink(state, recursive = TRUE)
    }, add = TRUE)
    out <- suppressWarnings(system2("bash", file.path(scripts, "start.sh"), env = env,
      stdout = TRUE, stderr = TRUE))
    if (!slurm_answers(conf)) skip(paste("Slurm did not start:", paste(out, collapse = " ")))
  }
  old_conf <- Sys.getenv("SLURM_CONF", NA)
  Sys.setenv(SLURM_CONF = conf)
  on.exit(if (is.na(old_conf)) Sys.unsetenv("SLURM_CONF") else
    Sys.setenv(SLURM_CONF = old_conf), add = TRUE)

  r <- eu_returns(1:300)
  universe <- diff(log(datasets::EuStockMarkets))[1:300, ]
  calibration <- list(r, block_sizes = c(2, 5), resamples = 99, pseudo_series = 20,
    progress = FALSE)
  sequential <- list()
  set.seed(95)
  sequential$rates <- suppressWarnings(do.call(calibrate_block_size, calibration))$rates
  sequential$p <- suppressMessages(sharpe_screen(universe, block_size = 5,
    resamples = 199))$p_value
  # Enough resamples for the joint resampling to be worth four jobs.
  expect_identical(corvex:::joint_pieces(4, universe, 5, 3, 24999), 4L)
  sequential$spa <- superior_test(universe, benchmark = "FTSE", block_size = 5,
    resamples = 24999)$p_values
  sequential$seed <- .Random.seed

  # The jobs' registry goes where future.batchtools puts it, .future/ in the
  # working directory: here a temporary one.
  jobs <- tempfile("corvex-slurm-")
  dir.create(jobs)
  old_wd <- setwd(jobs)
  on.exit({
    setwd(old_wd)
    unlink(jobs, recursive = TRUE)
  }, add = TRUE)
  old_plan <- future::plan()
  on.exit(future::plan(old_plan), add = TRUE)
  # The plan the README shows: the package's template, one core per job,
  # and the session's library path so that jobs find corvex where it is.
  future::plan(future.batchtools::batchtools_slurm,
    template = system.file("slurm", "corvex.tmpl", package = "corvex"),
    resources = list(ncpus = 1, memory = 1024,
      r_libs = paste(.libPaths(), collapse = ":")), workers = 4)
  expect_identical(future::nbrOfWorkers(), 4)
  set.seed(95)
  rates <- suppressWarnings(do.call(calibrate_block_size, calibration))$rates
  p <- suppressMessages(sharpe_screen(universe, block_size = 5, resamples = 199))$p_value
  spa <- superior_test(universe, benchmark = "FTSE", block_size = 5,
    resamples = 24999)$p_values
  expect_identical(rates, sequential$rates)
  expect_identical(p, sequential$p)
  expect_identical(spa, sequential$spa)
  expect_identical(.Random.seed, sequential$seed)
})
