# What the default test and the size warning read from the returns, in one
# place: every figure either uses, and every bar it is held against. The
# default test changes nothing at a bar (its block size is a continuous
# function of the data, rounded); the warning is the only thing that does.

# The warning's bars. Per-period Sharpe ratios from 0.15 on, with clustered
# volatility, are where the bootstrap and the HAC test lose their level
# (bench/size-battery.R); below it they held.
warning_sharpe <- 0.15
# The squared deviations' autocorrelations are summed over this many lags
# (fewer in short samples, a quarter of the periods), and not at all below
# `fewest_persistence_lags`, where the sum says nothing.
persistence_lags <- 20L
fewest_persistence_lags <- 5L
# iid and AR(1) returns keep the sum below 0.5 (medians about 0), GARCH
# and regime-switching volatility mostly above it. In short samples the
# sum is noisy (its standard deviation under iid returns is about
# sqrt(lags / T)), so the bar is at least two of those: a screen of many
# strategies would otherwise warn about chance alone.
persistence_floor <- 0.5
persistence_bar <- function(lags, rows) max(persistence_floor, 2 * sqrt(lags / rows))

# A strategy's volatility persistence: the sum of the first `lags`
# autocorrelations of its squared deviations from the mean.
volatility_persistence <- function(x, lags) {
  y <- (x - mean(x))^2
  y <- y - mean(y)
  n <- length(y)
  total <- sum(y^2)
  if (!is.finite(total) || total == 0) return(0)
  sum(vapply(seq_len(lags), function(j) sum(y[-seq_len(j)] * y[seq_len(n - j)]),
             numeric(1))) / total
}

# The same on the returns' deviations from a first-order autoregression,
# so that autocorrelated returns, whose squares inherit a little of it,
# are not taken for clustered volatility.
innovation_persistence <- function(x, lags) {
  y <- x - mean(x)
  n <- length(y)
  phi <- sum(y[-1] * y[-n]) / sum(y^2)
  volatility_persistence(c(y[1], y[-1] - phi * y[-n]), lags)
}

# The estimate's influence series: its first-order change per period, the
# delta method on each strategy's mean and mean square. One strategy's
# Sharpe ratio, or the first's minus the second's.
influence_series <- function(returns) {
  one <- function(x) {
    centred <- x - mean(x)
    s <- sqrt(mean(centred^2))
    centred / s - mean(x) / s / 2 * (centred^2 / s^2 - 1)
  }
  out <- one(returns[, 1])
  if (ncol(returns) == 2) out <- out - one(returns[, 2])
  out
}

# The circular block bootstrap's block length for the mean of `x`, in the
# manner of Politis and White (with Patton, Politis and White's factor for
# circular blocks): (2 G^2 / D)^(1/3) T^(1/3), G and D from the flat-top
# lag window's estimates of the spectrum and its derivative at zero, the
# window as wide as twice the last lag whose autocorrelation stands out
# of the noise. Between the data that change that lag, the length moves
# continuously with the data; it is kept between 1 and a tenth of the
# sample, so that a resample always has ten blocks.
automatic_block_length <- function(x) {
  n <- length(x)
  x <- x - mean(x)
  quiet_run <- max(5L, ceiling(sqrt(log10(n))))
  widest <- min(ceiling(sqrt(n)) + quiet_run, n - 1L)
  acv <- vapply(0:widest, function(k) sum(x[(k + 1):n] * x[1:(n - k)]) / n, numeric(1))
  if (!is.finite(acv[1]) || acv[1] <= 0) return(1)
  noise <- 2 * sqrt(log10(n) / n)
  loud <- abs(acv[-1] / acv[1]) >= noise
  last <- widest - quiet_run
  quiet_from <- which(vapply(0:last, function(m) !any(loud[m + seq_len(quiet_run)]),
                             logical(1)))
  m <- if (length(quiet_from) > 0) quiet_from[1] - 1L else max(which(loud))
  width <- min(2L * m, widest)
  longest <- max(1, n / 10)
  if (width == 0) return(1)
  k <- seq_len(width)
  window <- ifelse(k / width <= 0.5, 1, 2 * (1 - k / width))
  G <- 2 * sum(window * k * acv[k + 1])
  spectrum <- acv[1] + 2 * sum(window * acv[k + 1])
  if (!is.finite(G) || !is.finite(spectrum) || spectrum <= 0) return(1)
  length <- (2 * G^2 / (4 / 3 * spectrum^2))^(1 / 3) * n^(1 / 3)
  min(max(length, 1), longest)
}

# Everything the default test and the size warning read from `returns`
# (complete columns, one per strategy; a screen's universe may have gaps,
# and each strategy is then read on its own finite values): per strategy
# its per-period Sharpe ratio, its volatility persistence and whether the
# two together put the bootstrap's and the HAC test's level at risk; the
# lags and bar of the persistence; and for one strategy or a pair, the
# default test's block length (`block_length`, continuous) and block size.
sample_readings <- function(returns) {
  rows <- nrow(returns)
  lags <- min(persistence_lags, rows %/% 4L)
  columns <- lapply(seq_len(ncol(returns)), function(k) {
    x <- returns[, k]
    x[is.finite(x)]
  })
  sharpe <- vapply(columns, function(x) abs(mean(x) / stats::sd(x)), numeric(1))
  readable <- lags >= fewest_persistence_lags
  persistence <- vapply(columns, function(x) {
    if (!readable || length(x) %/% 4L < lags) return(NA_real_)
    innovation_persistence(x, lags)
  }, numeric(1))
  bar <- persistence_bar(lags, rows)
  at_risk <- is.finite(sharpe) & sharpe >= warning_sharpe & !is.na(persistence) &
    persistence >= bar
  block_length <- NA_real_
  if (ncol(returns) <= 2 && all(is.finite(returns))) {
    block_length <- automatic_block_length(influence_series(returns))
  }
  list(sharpe = sharpe, persistence = persistence, lags = lags, rows = rows,
       persistence_bar = bar, at_risk = at_risk, block_length = block_length,
       block_size = if (is.finite(block_length)) {
         max(1L, min(as.integer(round(block_length)), rows %/% 10L))
       })
}

# The default test's block size on `returns` (one strategy or a pair).
default_block_size <- function(returns) sample_readings(returns)$block_size

# The default test's block size for each pair of a screen (NA where the
# pair has too few periods for any), from the periods the pair's own test
# uses.
default_pair_block_sizes <- function(returns, pairs) {
  vapply(seq_len(nrow(pairs)), function(k) {
    pair <- returns[, c(pairs$first[k], pairs$second[k]), drop = FALSE]
    pair <- pair[rowSums(!is.finite(pair)) == 0, , drop = FALSE]
    if (nrow(pair) < 6L) return(NA_integer_)
    sample_readings(pair)$block_size %||% NA_integer_
  }, integer(1))
}
