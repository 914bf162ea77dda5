# A block size chosen from the data alone: no draws, so that two seeds
# differ by the resamples' noise only and not by the block size.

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
# lag window's estimates of the spectrum's derivative and of the spectrum
# at zero, the window twice as wide as the last lag whose autocorrelation
# stands out of the noise. Between data that change that lag the length
# moves continuously with the data; it is kept between 1 and a tenth of
# the sample, so that a resample always has ten blocks.
automatic_block_length <- function(x) {
  n <- length(x)
  x <- x - mean(x)
  quiet_run <- max(5L, ceiling(sqrt(log10(n))))
  widest <- min(ceiling(sqrt(n)) + quiet_run, n - 1L)
  acv <- vapply(0:widest, function(k) sum(x[(k + 1):n] * x[1:(n - k)]) / n, numeric(1))
  if (!is.finite(acv[1]) || acv[1] <= 0) return(1)
  noise <- 2 * sqrt(log10(n) / n)
  loud <- abs(acv[-1] / acv[1]) >= noise
  last <- max(0L, widest - quiet_run)
  quiet_from <- which(vapply(0:last, function(m) !any(loud[m + seq_len(quiet_run)]),
                             logical(1)))
  m <- if (length(quiet_from) > 0) quiet_from[1] - 1L else max(which(loud))
  width <- min(2L * m, widest)
  if (width == 0) return(1)
  k <- seq_len(width)
  window <- ifelse(k / width <= 0.5, 1, 2 * (1 - k / width))
  G <- 2 * sum(window * k * acv[k + 1])
  spectrum <- acv[1] + 2 * sum(window * acv[k + 1])
  if (!is.finite(G) || !is.finite(spectrum) || spectrum <= 0) return(1)
  length <- (2 * G^2 / (4 / 3 * spectrum^2))^(1 / 3) * n^(1 / 3)
  min(max(length, 1), max(1, n / 10))
}

# The block size of the test of `returns` (one strategy or a pair, complete
# periods): the automatic length of its estimate's influence series,
# rounded, at most a tenth of the periods.
automatic_block_size <- function(returns) {
  if (nrow(returns) < 20L) return(1L)
  length <- automatic_block_length(influence_series(returns))
  as.integer(max(1, min(round(length), nrow(returns) %/% 10L)))
}

# Each pair's automatic block size, from the periods its own test uses.
automatic_pair_block_sizes <- function(returns, pairs) {
  vapply(seq_len(nrow(pairs)), function(k) {
    pair <- returns[, c(pairs$first[k], pairs$second[k]), drop = FALSE]
    automatic_block_size(pair[rowSums(!is.finite(pair)) == 0, , drop = FALSE])
  }, integer(1))
}
