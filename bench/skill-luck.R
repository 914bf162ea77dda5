# The shares of skill and luck on simulated fund universes whose shares are
# known: 70% of funds with a Sharpe ratio of zero, 20% above it and 10%
# below by a per-period gap, under iid returns, persistent volatility with
# smoothed returns, a common factor, and survivorship (funds losing money
# over the first half stop reporting at a random period of the second).
# For each design: bias and RMSE of every estimated share, coverage of its
# 95% interval, the estimated and realised false discovery rate of the
# funds selected above zero at q-values of 10% and 20%, from the p-values
# of the package's HAC test and from iid t-tests of the mean return. Then
# the time of 1,000 funds against a benchmark with the default test and of
# the peer shares of a 300-fund pairwise screen.
# Run: Rscript bench/skill-luck.R [universes] [funds] [periods] [threads] [timed funds] [cores]
#        [resamples of the default test]
# With the last argument also the p-values of the default test (`method =
# "auto"`, each fund's block size from its data) with that many resamples.
# Universe i of cell k is simulated after set.seed(1e6 * k + i), on `cores`
# processes, so the tables do not depend on the cores. With CORVEX_BENCH_CACHE
# set to a folder, each universe's p-value tables are kept there and read
# back on the next run (bench/skill-null-share.R reads them too).
# Writes bench/results/skill-luck.md, or skill-luck-<funds>-funds.md for another
# number of funds.
suppressPackageStartupMessages(library(corvex))
options(warn = 1)
args <- commandArgs(trailingOnly = TRUE)
universes <- if (length(args) > 0) as.integer(args[1]) else 50L
funds <- if (length(args) > 1) as.integer(args[2]) else 300L
periods <- if (length(args) > 2) as.integer(strsplit(args[3], ",")[[1]]) else c(120L, 240L)
threads <- if (length(args) > 3) as.integer(args[4]) else 8L
timed_funds <- if (length(args) > 4) as.integer(args[5]) else 1000L
cores <- if (length(args) > 5) as.integer(args[6]) else parallel::detectCores()
default_resamples <- if (length(args) > 6) as.integer(args[7]) else 0L
sources <- c(if (default_resamples > 0) "default", "hac", "iid")
shares_true <- c(zero = 0.7, positive = 0.2, negative = 0.1)
targets <- c(0.1, 0.2)

source(file.path("bench", "fund_noise.R"))

# One universe: returns with unit variance, so each fund's per-period
# Sharpe ratio is its mean. `gap` is the Sharpe ratio of the funds above
# (and minus that of the funds below).
universe <- function(n, periods, gap, persistent, factor_share, survivorship) {
  kind <- rep(c("zero", "positive", "negative"), round(n * shares_true))
  mu <- c(zero = 0, positive = gap, negative = -gap)[kind]
  common <- if (factor_share > 0) noise(periods, persistent) else 0
  x <- vapply(seq_len(n), function(i) {
    mu[i] + sqrt(factor_share) * common + sqrt(1 - factor_share) * noise(periods, persistent)
  }, numeric(periods))
  if (survivorship) {
    half <- periods %/% 2
    dead <- which(colSums(x[seq_len(half), , drop = FALSE]) < 0)
    for (i in dead) {
      stop <- sample(seq(half + 1, periods), 1)
      if (stop < periods) x[seq(stop + 1, periods), i] <- NA
    }
  }
  colnames(x) <- sprintf("F%04d", seq_len(n))
  list(x = x, kind = kind)
}

# iid t-tests of each fund's mean on its own periods, one-sided above zero.
iid_p_values <- function(x) {
  apply(x, 2, function(r) {
    r <- r[is.finite(r)]
    stats::pt(mean(r) / (stats::sd(r) / sqrt(length(r))), length(r) - 1, lower.tail = FALSE)
  })
}

# What one set of p-values says of one universe.
assess <- function(skill, kind) {
  shares <- skill$shares
  truth <- shares_true[shares$share]
  selected <- vapply(targets, function(q) {
    chosen <- skill$funds$q_value <= q & skill$funds$side == "above"
    false <- sum(kind[skill$funds$strategy[chosen]] != "positive")
    c(false / max(1, sum(chosen)), sum(chosen))
  }, numeric(2))
  c(setNames(shares$estimate - truth, paste0("error_", shares$share)),
    setNames(shares$conf_low <= truth & truth <= shares$conf_high,
             paste0("covered_", shares$share)),
    setNames(selected[1, ], paste0("fdr_", targets)),
    setNames(selected[2, ], paste0("selected_", targets)))
}

# The p-value tables of universe i of cell k: simulated after set.seed(1e6 * k + i), or read
# back from the cache folder CORVEX_BENCH_CACHE when it holds them (the tables depend on the
# package's tests alone, so a change to the shares' estimator is measured on the same
# p-values without rerunning the tests).
cache <- Sys.getenv("CORVEX_BENCH_CACHE")
universe_tables <- function(cell, i, t_periods, gap, design) {
  file <- file.path(cache, sprintf("skill-%d-%d-%d-%d-%d.rds", cell, i, funds, t_periods,
                                   default_resamples))
  if (nzchar(cache) && file.exists(file)) return(readRDS(file))
  set.seed(1e6 * cell + i)
  u <- universe(funds, t_periods, gap, design$persistent, design$factor_share,
                design$survivorship)
  names(u$kind) <- colnames(u$x)
  tables <- list(
    kind = u$kind,
    hac = suppressMessages(suppressWarnings(sharpe_ratios(
      u$x, method = "hac", alternative = "greater", incomplete = "drop", progress = FALSE
    ))),
    iid = iid_p_values(u$x),
    default = if (default_resamples > 0) {
      suppressMessages(suppressWarnings(sharpe_ratios(
        u$x, alternative = "greater", incomplete = "drop", resamples = default_resamples,
        threads = 1, progress = FALSE
      )))
    }
  )
  if (nzchar(cache)) {
    dir.create(cache, showWarnings = FALSE, recursive = TRUE)
    saveRDS(tables, file)
  }
  tables
}

designs <- list(
  list(name = "iid", persistent = FALSE, factor_share = 0, survivorship = FALSE),
  list(name = "persistent volatility, smoothed", persistent = TRUE, factor_share = 0,
       survivorship = FALSE),
  list(name = "factor (0.2 of variance), persistent", persistent = TRUE, factor_share = 0.2,
       survivorship = FALSE),
  list(name = "survivorship, persistent", persistent = TRUE, factor_share = 0,
       survivorship = TRUE)
)
gaps <- c(0.3, 0.2)

rows <- list()
started <- proc.time()[["elapsed"]]
cell <- 0L
for (t_periods in periods) {
  for (gap in gaps) {
    for (design in designs) {
      cell <- cell + 1L
      outcome <- simplify2array(parallel::mclapply(seq_len(universes), function(i) {
        tables <- universe_tables(cell, i, t_periods, gap, design)
        default <- if (default_resamples > 0) assess(sharpe_skill(tables$default), tables$kind)
        rbind(default = default, hac = assess(sharpe_skill(tables$hac), tables$kind),
              iid = assess(sharpe_skill(tables$iid, alternative = "greater"), tables$kind))
      }, mc.cores = cores))
      for (test in sources) {
        m <- outcome[test, , ]
        summarise <- function(prefix, f) {
          vapply(names(shares_true), function(s) f(m[paste0(prefix, s), ]), 0)
        }
        rows[[length(rows) + 1]] <- data.frame(
          periods = t_periods, gap = gap, design = design$name, p_values = test,
          share = names(shares_true),
          bias = summarise("error_", mean),
          bias_se = summarise("error_", function(e) stats::sd(e) / sqrt(universes)),
          rmse = summarise("error_", function(e) sqrt(mean(e^2))),
          coverage = summarise("covered_", mean),
          coverage_se = summarise("covered_", function(c) {
            sqrt(mean(c) * (1 - mean(c)) / universes)
          }),
          fdr_10 = mean(m["fdr_0.1", ]),
          fdr_10_se = stats::sd(m["fdr_0.1", ]) / sqrt(universes),
          fdr_20 = mean(m["fdr_0.2", ]),
          fdr_20_se = stats::sd(m["fdr_0.2", ]) / sqrt(universes),
          selected_10 = mean(m["selected_0.1", ]),
          stringsAsFactors = FALSE
        )
      }
      cat(sprintf("T = %d, gap %.1f, %s: done at %.0f s\n", t_periods, gap, design$name,
                  proc.time()[["elapsed"]] - started))
    }
  }
}
table <- do.call(rbind, rows)
rownames(table) <- NULL

# Speed: funds against a benchmark with the default test, and the peer
# shares of a 300-fund pairwise screen once the screen exists.
set.seed(20261225)
speed_funds <- universe(max(300, timed_funds + 1), 120, 0.2, TRUE, 0.2, FALSE)$x
calm_funds <- universe(timed_funds + 1, 120, 0.2, FALSE, 0.2, FALSE)$x
timed_run <- function(x, f) {
  system.time(suppressMessages(suppressWarnings(
    f(x, benchmark = ncol(x), threads = threads, progress = FALSE)
  )))[["elapsed"]]
}
timed <- speed_funds[, seq_len(timed_funds + 1)]
against <- c(persistent = timed_run(timed, sharpe_ratios),
             iid = timed_run(calm_funds, sharpe_ratios))
against_screen <- c(persistent = timed_run(timed, sharpe_screen),
                    iid = timed_run(calm_funds, sharpe_screen))
screen <- suppressMessages(suppressWarnings(
  sharpe_screen(speed_funds[, 1:300], method = "hac", progress = FALSE)
))
peers_time <- system.time(sharpe_peers(screen))[["elapsed"]]

fmt <- function(x, digits = 3) formatC(x, digits = digits, format = "f")
md_row <- function(values) paste0("| ", paste(values, collapse = " | "), " |")
lines <- c(
  "# Skill and luck on simulated fund universes",
  "",
  sprintf(paste0("Written by `bench/skill-luck.R` (%d universes per design, %d funds, ",
                 "%s), R %s, %s."), universes, funds,
          paste0("T = ", paste(periods, collapse = " and ")),
          getRversion(), format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC")),
  "",
  paste0("True shares: 70% at a Sharpe ratio of zero, 20% above by the gap, 10% below by it ",
         "(per period). p-values: one-sided above zero, from `sharpe_ratios(method = \"hac\", ",
         "alternative = \"greater\")` (\"hac\"), ",
         if (default_resamples > 0) {
           sprintf("the default test with %d resamples (\"default\"), ", default_resamples)
         },
         "or iid t-tests of the mean (\"iid\"); shares from ",
         "`sharpe_skill()` (its default, with the power correction). Coverage of the 95% ",
         "intervals. Realised FDR: the share of funds not ",
         "truly above among those with q-value <= target and an estimate above zero, averaged ",
         "over universes. Values after +- are Monte Carlo standard errors."),
  "",
  md_row(c("T", "gap", "design", "p-values", "share", "bias", "RMSE", "coverage",
           "FDR at 10%", "FDR at 20%", "selected at 10%")),
  md_row(rep("---", 11)),
  vapply(seq_len(nrow(table)), function(i) {
    r <- table[i, ]
    md_row(c(r$periods, fmt(r$gap, 1), r$design, r$p_values, r$share,
             paste0(fmt(r$bias), " +- ", fmt(r$bias_se)), fmt(r$rmse),
             paste0(fmt(r$coverage), " +- ", fmt(r$coverage_se)),
             paste0(fmt(r$fdr_10), " +- ", fmt(r$fdr_10_se)),
             paste0(fmt(r$fdr_20), " +- ", fmt(r$fdr_20_se)), fmt(r$selected_10, 1)))
  }, character(1)),
  "",
  "## Speed",
  "",
  sprintf(paste0("- %d funds against a benchmark, T = 120, default test (`method = \"auto\"`, ",
                 "each pair's block size from its data), %d threads. Persistent volatility: ",
                 "`sharpe_ratios()` %.1f s, `sharpe_screen(benchmark = )` %.1f s. iid returns: ",
                 "`sharpe_ratios()` %.1f s, `sharpe_screen(benchmark = )` %.1f s."),
          timed_funds, threads, against[["persistent"]], against_screen[["persistent"]],
          against[["iid"]], against_screen[["iid"]]),
  sprintf("- `sharpe_peers()` of a 300-fund pairwise screen (44,850 pairs): %.2f s.",
          peers_time)
)
dir.create(file.path("bench", "results"), showWarnings = FALSE)
# Universes of another size than the default get a page of their own.
page <- if (funds == 300L) "skill-luck.md" else sprintf("skill-luck-%d-funds.md", funds)
writeLines(lines, file.path("bench", "results", page))
print(table[c("periods", "gap", "design", "p_values", "share", "bias", "rmse", "coverage",
              "fdr_10", "fdr_20")], digits = 3, row.names = FALSE)
print(rbind(sharpe_ratios = against, sharpe_screen = against_screen))
cat(sprintf("peers %.2f s\n", peers_time))
