# From the observed difference, its standard error and the signed
# studentized resample statistics to p-values and confidence intervals, for
# every alternative; and the asymptotic test on the same standard error.

# The bootstrap p-value: the share of resamples at least as extreme as the
# observed statistic, one added to count and total. Two-sided it is the
# count the compiled test makes, |t*| >= |d - null| / se, formed the same
# way to the bit. NaN statistics never count; without an observed
# statistic or a single resample with a finite one there is no p-value.
bootstrap_p_value <- function(statistics, difference, se, null, alternative) {
  M <- length(statistics)
  observed <- switch(alternative,
    two.sided = abs(difference - null) / se,
    (difference - null) / se
  )
  if (M > 0 && (is.nan(observed) || !any(is.finite(statistics)))) return(NaN)
  count <- switch(alternative,
    two.sided = sum(abs(statistics) >= observed, na.rm = TRUE),
    greater = sum(statistics >= observed, na.rm = TRUE),
    less = sum(statistics <= observed, na.rm = TRUE)
  )
  (1 + count) / (M + 1)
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
# reject at 1 - conf.level, from the same resamples. Two-sided it is
# d -/+ c se with c the k-th largest |t*|; one-sided the matching half
# line. With too few resamples for the level (k = 0) nothing can be
# rejected and the interval is the whole line; with too few finite
# statistics (k above their number) everything is rejected and the interval
# is empty (NaN endpoints).
bootstrap_interval <- function(statistics, difference, se, alternative, conf.level) {
  M <- length(statistics)
  finite_stats <- statistics[!is.na(statistics)]
  if (M > 0 && !any(is.finite(statistics))) return(c(NaN, NaN))
  k <- required_exceedances(M, conf.level)
  kth <- function(values) {
    if (k == 0) return(Inf)
    if (k > length(values)) return(NaN)
    values[k]
  }
  switch(alternative,
    two.sided = {
      c <- kth(sort(abs(finite_stats), decreasing = TRUE))
      c(difference - c * se, difference + c * se)
    },
    greater = c(difference - kth(sort(finite_stats, decreasing = TRUE)) * se, Inf),
    less = c(-Inf, difference - kth(sort(finite_stats)) * se)
  )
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
  alpha <- 1 - conf.level
  switch(alternative,
    two.sided = difference + c(-1, 1) * stats::qnorm(1 - alpha / 2) * se,
    greater = c(difference - stats::qnorm(1 - alpha) * se, Inf),
    less = c(-Inf, difference + stats::qnorm(1 - alpha) * se)
  )
}
