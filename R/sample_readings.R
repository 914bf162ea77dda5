# What the default test's choice and the size warning read from the
# returns, in one place: every figure either uses and every bar it is held
# against. Both read the same figures by the same code, so that they
# cannot disagree about what is seen in the data.

# The default leans on the self-normalized test as a per-period Sharpe
# ratio grows through this range and as volatility persistence grows from
# half its bar to the bar (as shares of the bar): with persistent volatility,
# large Sharpe ratios are where the bootstrap's level fails and the
# self-normalized test's holds (bench/size-battery.R), while small ones
# leave the squared returns too little of the Sharpe ratio's variance to
# matter, and the bootstrap keeps its power. Both ramps are gradual so that
# no reading has a point at which the answer jumps. The Sharpe ratio's
# range is centred on the bar at which earlier versions switched methods
# outright; both were chosen on bench/default-battery.R. Persistence below
# half its bar, which iid returns often read, leaves the bootstrap alone
# and its power with it.
blend_sharpe_range <- c(0.04, 0.12)
blend_persistence_range <- c(0.5, 1)
# From this size on, with persistent volatility, the bootstrap's and the
# HAC test's 5% level was lifted well past 5% on the battery: they warn.
warning_sharpe_bar <- 0.15
# The squared deviations' autocorrelations are read over this many lags,
# fewer in short samples (a quarter of the periods), and not at all where
# that leaves fewer than `fewest_persistence_lags`, which say nothing.
persistence_lags <- 20L
fewest_persistence_lags <- 5L
# iid and AR(1) returns keep the sum of those autocorrelations below 0.5
# (medians about 0), GARCH and regime-switching volatility mostly above it.
# In short samples the sum is noisy (its standard deviation under iid
# returns is about sqrt(lags / T)), so the bar is at least two of those: a
# screen of many strategies would otherwise warn about chance alone.
persistence_floor <- 0.5
persistence_bar <- function(lags, rows) max(persistence_floor, 2 * sqrt(lags / rows))

# A series' volatility persistence: the sum of the first `lags`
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
# are not taken for clustered volatility (it halved the false alarms on
# AR(1) returns and left GARCH's detection as it was).
innovation_persistence <- function(x, lags) {
  y <- x - mean(x)
  n <- length(y)
  phi <- sum(y[-1] * y[-n]) / sum(y^2)
  volatility_persistence(c(y[1], y[-1] - phi * y[-n]), lags)
}

# Everything the default's choice and the size warning read from `returns`
# (one column per strategy; a screen's universe may have gaps, and each
# strategy is read on its own finite values): per strategy its absolute
# per-period Sharpe ratio and its volatility persistence (NA where too few
# periods are left to read it), the lags and the bar of the persistence,
# and what the two decide (`readings_decide()`).
sample_readings <- function(returns) {
  rows <- nrow(returns)
  lags <- min(persistence_lags, rows %/% 4L)
  columns <- lapply(seq_len(ncol(returns)), function(k) {
    x <- returns[, k]
    x[is.finite(x)]
  })
  sharpe <- vapply(columns, function(x) abs(mean(x) / stats::sd(x)), numeric(1))
  persistence <- vapply(columns, function(x) {
    if (lags < fewest_persistence_lags || length(x) %/% 4L < lags) return(NA_real_)
    innovation_persistence(x, lags)
  }, numeric(1))
  c(list(sharpe = sharpe, persistence = persistence, lags = lags, rows = rows,
         bar = persistence_bar(lags, rows)),
    readings_decide(sharpe, persistence, lags, rows))
}

# What the readings decide, per strategy: `weight`, how far the default
# leans on the self-normalized test (0: the bootstrap alone, 1: the
# self-normalized test alone), and `at_risk`, that the bootstrap and the
# HAC test may not hold their level (the warning). Where the warning is
# given the weight is 1, so the default never runs a test it warns about.
readings_decide <- function(sharpe, persistence, lags, rows) {
  bar <- persistence_bar(lags, rows)
  persistent <- !is.na(persistence) & persistence >= bar
  large <- is.finite(sharpe) & sharpe >= warning_sharpe_bar
  weight <- ramp(sharpe, blend_sharpe_range) * ramp(persistence / bar, blend_persistence_range)
  weight[is.na(weight)] <- 0
  list(weight = weight, at_risk = persistent & large)
}

# 0 below `range`, 1 above it, and between them a smooth step (3 u^2 - 2 u^3)
# whose slope is zero at both ends, so that the weight has no kink either.
ramp <- function(x, range) {
  u <- pmin(pmax((x - range[1]) / (range[2] - range[1]), 0), 1)
  u * u * (3 - 2 * u)
}

# The default's weight on the self-normalized test for the test of
# `scaled` (the library's matrix of one strategy or a pair): the largest of
# its strategies' weights, since one strategy's persistent volatility under
# a large Sharpe ratio is enough to lift the bootstrap's level. Read on the
# library's matrix, so that a screen and a pair's own test read the same
# numbers.
default_weight <- function(scaled) max(sample_readings(scaled)$weight)

# The persistence on the scale of a correlation: the mean of the squared
# deviations' first `lags` autocorrelations (about 0 without volatility
# clustering), for messages.
mean_autocorrelation <- function(persistence, lags) persistence / lags
