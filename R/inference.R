# From the compiled test's observed side and running counts to p-values
# and confidence intervals, for every alternative; and the asymptotic test
# on the same standard error.

# The compiled test's direction code for an alternative: the distance of a
# statistic is |t| two-sided, t for "greater" and -t for "less".
direction_of <- function(alternative) {
  switch(alternative, two.sided = 0L, greater = 1L, less = -1L)
}

# The bootstrap p-value from the compiled test's running count: the share
# of resamples at least as extreme as the observed statistic, one added to
# count and total. Two-sided the count is |t*| >= |d - null| / se, formed
# as corvex_corvex forms it, to the bit. NaN statistics never count;
# without an observed statistic or a single resample with a finite one
# there is no p-value.
bootstrap_p_value <- function(fit, null, alternative, M) {
  observed <- switch(alternative,
    two.sided = abs(fit$difference - null) / fit$std.error,
    (fit$difference - null) / fit$std.error
  )
  p <- (1 + fit$exceedances) / (M + 1)
  # Elementwise, so that a batch of tests gets each test's own p-value.
  if (M > 0) p[is.nan(observed) | !fit$any.finite] <- NaN
  p
}

# The fewest resamples at least as extreme as the observed statistic that
# keep the p-value above 1 - conf.level, by the same arithmetic as the
# p-value itself.
required_exceedances <- function(M, conf.level) {
  alpha <- 1 - conf.level
  k <- max(0, floor(alpha * (M + 1)) - 2)
  while ((1 + k) / (M + 1) <= alpha) k <- k + 1
  k
}

# The studentized bootstrap interval: the set of nulls the test does not
# reject at 1 - conf.level, from the same resamples. With `kth` the k-th
# largest distance (k from required_exceedances) it is d -/+ kth se
# two-sided, and the matching half line one-sided (for "less" the k-th
# smallest t* is -kth). With too few resamples for the level (k = 0)
# nothing can be rejected and the interval is the whole line (kth = Inf);
# with too few statistics that are numbers (kth = NaN) everything is
# rejected and the interval is empty (NaN endpoints).
bootstrap_interval <- function(fit, alternative, M) {
  bounds <- bootstrap_bounds(fit, alternative, M)
  c(bounds$low, bounds$high)
}

# The same interval's bounds for a batch of tests, one of each per test.
bootstrap_bounds <- function(fit, alternative, M) {
  d <- fit$difference
  se <- fit$std.error
  low <- if (alternative == "less") rep(-Inf, length(d)) else d - fit$kth * se
  high <- if (alternative == "greater") rep(Inf, length(d)) else d + fit$kth * se
  if (M > 0) low[!fit$any.finite] <- high[!fit$any.finite] <- NaN
  list(low = low, high = high)
}

hac_p_value <- function(difference, se, null, alternative) {
  z <- (difference - null) / se
  switch(alternative,
    two.sided = 2 * stats::pnorm(-abs(z)),
    greater = stats::pnorm(z, lower.tail = FALSE),
    less = stats::pnorm(z)
  )
}

hac_interval <- function(difference, se, alternative, conf.level) {
  bounds <- hac_bounds(difference, se, alternative, conf.level)
  c(bounds$low, bounds$high)
}

# The same interval's bounds for a batch of tests.
hac_bounds <- function(difference, se, alternative, conf.level) {
  alpha <- 1 - conf.level
  q <- stats::qnorm(1 - if (alternative == "two.sided") alpha / 2 else alpha)
  list(low = if (alternative == "less") rep(-Inf, length(difference)) else difference - q * se,
       high = if (alternative == "greater") rep(Inf, length(difference)) else difference + q * se)
}
