# The evidence for the default screen: 40 funds x 240 months, with a common
# factor, autocorrelated returns and persistent (GARCH) volatility.
#  1. Time of the default screen on one core, complete and with funds that
#     start and end at different dates, and of the former default (each
#     pair's block size calibrated, then its bootstrap test; Holm) on the
#     first 10 funds (45 pairs; its cost is per pair).
#  2. Familywise error (all funds alike) and power (four groups of ten
#     funds with annualised Sharpe ratios 0, 0.7, 1.4 and 2.1; a true
#     difference is a pair from two groups) of the stepdown at block sizes
#     1, 3, 6 (the default, the rounded cube root of 240) and 10, against
#     Holm on the pairwise HAC tests (no resampling floor: the most a
#     pairwise adjustment can find); 4999 resamples, level 5%. Holm on
#     pairwise bootstrap tests of 4999 resamples cannot reject at all over
#     780 pairs (its smallest adjusted p-value is stated, not simulated).
# Writes bench/results/screen-defaults.md.
# Run: Rscript bench/screen-defaults.R [data sets per design]
suppressPackageStartupMessages(library(corvex))
args <- commandArgs(trailingOnly = TRUE)
sets <- if (length(args) > 0) as.integer(args[1]) else 200L
cores <- max(1L, parallel::detectCores() - 1L)
funds <- 40L
months <- 240L
groups <- rep(1:4, each = funds / 4)

# Monthly returns of volatility 4%: a factor loading of 0.6, AR(1)
# idiosyncratic returns (0.2), and GARCH(1,1) volatility (0.1, 0.85).
simulate <- function(annual_sharpe) {
  garch <- function() {
    h <- numeric(months + 100)
    e <- numeric(months + 100)
    h[1] <- 1
    for (t in seq_along(h)) {
      if (t > 1) h[t] <- 0.05 + 0.1 * e[t - 1]^2 + 0.85 * h[t - 1]
      e[t] <- sqrt(h[t]) * rnorm(1)
    }
    e[-(1:100)]
  }
  factor <- garch()
  sapply(seq_len(funds), function(i) {
    own <- as.numeric(stats::filter(garch(), 0.2, method = "recursive")) / sqrt(1 / (1 - 0.04))
    z <- 0.6 * factor + 0.8 * own
    0.04 * (annual_sharpe[i] / sqrt(12) + z)
  })
}
null_sharpe <- rep(0.5, funds)
alternative_sharpe <- c(0, 0.7, 1.4, 2.1)[groups]

named <- function(x) {
  colnames(x) <- sprintf("F%02d", seq_len(ncol(x)))
  x
}
quiet <- function(expr) suppressMessages(suppressWarnings(expr))

# One data set's outcome for each method: whether any true null pair was
# declared, the share of true differences declared in the right direction,
# and whether any was declared in the wrong one.
outcome <- function(screen, sharpe) {
  i <- match(screen$first, colnames_all)
  j <- match(screen$second, colnames_all)
  truth <- sign(sharpe[i] - sharpe[j])
  declared <- ifelse(screen$decision == "first better", 1,
                     ifelse(screen$decision == "second better", -1, 0))
  declared[is.na(declared)] <- 0
  c(fwe = any(declared[truth == 0] != 0),
    power = if (any(truth != 0)) mean(declared[truth != 0] == truth[truth != 0]) else NA,
    wrong = any(declared[truth != 0] == -truth[truth != 0]))
}
colnames_all <- sprintf("F%02d", seq_len(funds))

methods <- list(
  `stepdown, block size 1` = function(x) sharpe_screen(x, method = "stepdown", block_size = 1,
                                                       threads = 1),
  `stepdown, block size 3` = function(x) sharpe_screen(x, method = "stepdown", block_size = 3,
                                                       threads = 1),
  `stepdown, block size 6 (default)` = function(x) sharpe_screen(x, threads = 1),
  `stepdown, block size 10` = function(x) sharpe_screen(x, method = "stepdown",
                                                        block_size = 10, threads = 1),
  `Holm on pairwise HAC tests` = function(x) sharpe_screen(x, method = "hac", threads = 1)
)

battery <- function(design, sharpe, n, chosen, seed) {
  runs <- parallel::mclapply(seq_len(n), function(k) {
    set.seed(seed + k)
    x <- named(simulate(sharpe))
    vapply(chosen, function(f) outcome(quiet(f(x)), sharpe), numeric(3))
  }, mc.cores = cores)
  summary_of <- function(name) {
    values <- vapply(runs, function(r) r[, name], numeric(3))
    rate <- function(v) {
      v <- v[is.finite(v)]
      sprintf("%.3f (%.3f)", mean(v), stats::sd(v) / sqrt(length(v)))
    }
    data.frame(design = design, method = name, data_sets = n, fwe = rate(values["fwe", ]),
               power = rate(values["power", ]), wrong_direction = rate(values["wrong", ]))
  }
  do.call(rbind, lapply(names(chosen), summary_of))
}

started <- Sys.time()
table <- rbind(
  battery("null", null_sharpe, sets, methods, 1000L),
  battery("alternative", alternative_sharpe, sets, methods, 5000L)
)
battery_seconds <- as.numeric(difftime(Sys.time(), started, units = "secs"))
holm_floor <- min(1, choose(funds, 2) / 5000)
table$power[table$design == "null"] <- "-"
table$wrong_direction[table$design == "null"] <- "-"

# Times on one core: the default on complete data and on a database whose
# funds start and end at different dates (a third dead by the end, a third
# launched after the start), and the former default.
set.seed(7)
x <- named(simulate(alternative_sharpe))
survivors <- x
late <- 1:13
early <- 14:26
for (i in late) survivors[seq_len(sample(24:120, 1)), i] <- NA
for (i in early) survivors[seq(sample(120:216, 1), months), i] <- NA
timed <- function(expr) system.time(quiet(expr))[["elapsed"]]
times <- c(
  `default screen, complete` = timed(sharpe_screen(x, threads = 1)),
  `default screen, funds starting and ending at different dates` =
    timed(sharpe_screen(survivors, threads = 1)),
  `former default (method = "auto", block sizes calibrated per pair, Holm), first 10 funds (45 pairs)` =
    timed(sharpe_screen(x[, 1:10], method = "auto", threads = 1))
)
load <- readLines("/proc/loadavg")

format_rows <- function(d) {
  c(paste0("| ", paste(names(d), collapse = " | "), " |"),
    paste0("|", strrep("---|", ncol(d))),
    apply(d, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |")))
}
lines <- c(
  "# The default screen: speed, familywise error and power",
  "",
  sprintf("Written by `bench/screen-defaults.R` (%s, R %s, %d cores for the battery).",
          format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"), getRversion(), cores),
  "",
  paste0("40 funds x 240 months: monthly volatility 4%, a common GARCH(1,1) factor with ",
         "loading 0.6, AR(1) idiosyncratic returns (0.2) with GARCH(1,1) volatility ",
         "(0.1, 0.85). Null: every annualised Sharpe ratio 0.5. Alternative: four groups ",
         "of ten funds at 0, 0.7, 1.4 and 2.1 (600 true differences, 180 true null pairs). ",
         "4999 resamples, level 5%."),
  "",
  "## Time on one core",
  "",
  "| screen | elapsed |",
  "|---|---|",
  sprintf("| %s | %.1f s |", names(times), times),
  "",
  sprintf(paste0("The former default costs per pair: at %.2f s a pair, its 780 pairs take ",
                 "about %.0f s. Load average when the times were taken: %s (other work ",
                 "shared the machine)."), times[3] / 45, 780 * times[3] / 45, load),
  "",
  "## Familywise error and power (Monte Carlo standard errors in parentheses)",
  "",
  paste0("`fwe`: share of data sets with a true null pair declared different; `power`: ",
         "share of the true differences declared in the right direction; ",
         "`wrong_direction`: share of data sets with a difference declared the wrong way."),
  "",
  format_rows(table),
  "",
  sprintf(paste0("Holm on pairwise bootstrap tests of 4999 resamples over 780 pairs: the ",
                 "smallest p-value, 1/5000, is %.3f after adjustment, so no pair can be ",
                 "declared (familywise error and power both 0)."), holm_floor),
  "",
  sprintf("Battery time: %.0f s.", battery_seconds)
)
dir.create("bench/results", showWarnings = FALSE)
writeLines(lines, "bench/results/screen-defaults.md")
cat(lines, sep = "\n")
