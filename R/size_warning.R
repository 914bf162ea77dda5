# Where the test (of a pair, or of one strategy) cannot hold its level: a
# large Sharpe ratio with persistent volatility. The Sharpe ratio's variance then depends on the
# squared returns' long-run variance, which the standard error
# underestimates when volatility clusters, and the test rejects a true null
# too often (bench/size-battery.R).

# Per-period Sharpe ratios from this size on, with clustered volatility,
# lifted the 5% level to 7-21% on the battery (GARCH persistence 0.95,
# per-period Sharpe ratios 0.2 and 0.3, or a difference of 0.2 between
# highly correlated strategies); at 0.1 and below it held. One strategy's
# 95% interval covered 89% at 0.3 (bench/one-strategy-coverage.R).
clustering_sharpe <- 0.15
# The autocorrelations of the squared deviations (from the mean, or from a
# first-order autoregression), summed over their first 20 lags: iid and
# AR(1) returns stay below 0.5 (medians about 0), GARCH and
# regime-switching volatility mostly above it (medians 0.7 to 1.8). In
# short samples the sum is noisy (its standard deviation under iid returns
# is about sqrt(lags / T)), so the bar is at least two of those: a screen
# of many strategies would otherwise warn about chance alone.
clustering_persistence <- function(lags, rows) max(0.5, 2 * sqrt(lags / rows))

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

# The strategies of `returns` (columns) whose Sharpe ratio is large and
# whose volatility is persistent, with both figures; NULL when none is.
clustering_risk <- function(returns) {
  rows <- nrow(returns)
  lags <- min(20L, rows %/% 4L)
  if (lags < 5L) return(NULL)
  # Each strategy on its own finite values (a screen's universe may have
  # gaps).
  columns <- lapply(seq_len(ncol(returns)), function(k) {
    x <- returns[, k]
    x[is.finite(x)]
  })
  sharpe <- vapply(columns, function(x) abs(mean(x) / stats::sd(x)), numeric(1))
  # Read as the default reads it (innovation_persistence()): autocorrelated
  # returns have autocorrelated squares without any clustering of
  # volatility, and their test holds its level.
  persistence <- vapply(columns, function(x) {
    if (length(x) %/% 4L < lags) return(0)
    innovation_persistence(x, lags)
  }, numeric(1))
  at_risk <- is.finite(sharpe) & sharpe >= clustering_sharpe &
    persistence >= clustering_persistence(lags, rows)
  if (!any(at_risk)) return(NULL)
  names <- if (ncol(returns) == 2) strategy_names(returns) else colnames(returns)
  list(names = names[at_risk], sharpe = sharpe[at_risk],
       persistence = persistence[at_risk], lags = lags, rows = rows)
}

# Warns, with class "corvex_size_warning", when the returns of a test (or
# of a screen's universe) are where the test does not hold its level.
warn_clustering <- function(returns, what = "the test") {
  one <- ncol(returns) == 1
  risk <- clustering_risk(returns)
  if (is.null(risk)) return(invisible(NULL))
  shown <- utils::head(seq_along(risk$names), 3)
  which <- paste0(risk$names[shown], " (Sharpe ratio ", sprintf("%.2f", risk$sharpe[shown]),
                  " per period, volatility persistence ",
                  sprintf("%.1f", risk$persistence[shown]), ")", collapse = "; ")
  if (length(risk$names) > 3) which <- paste0(which, "; and ", length(risk$names) - 3, " more")
  message <- paste0(
    what, " may reject a true null too often: ", which, " combine", if (length(shown) == 1)
      "s", " a large Sharpe ratio with persistent volatility (the squares of the deviations ",
    "from a first-order autoregression have autocorrelations summing to ",
    sprintf("%.1f", clustering_persistence(risk$lags, risk$rows)), " or more over ",
    risk$lags, " lags). ",
    "The standard error then misses part of the Sharpe ratio's variance: on simulated ",
    "returns like these (GARCH volatility of persistence 0.95, per-period Sharpe ratios of ",
    "0.2 to 0.3) ", if (one) {
      "the 95% interval of one strategy's Sharpe ratio covered as little as 89%, "
    }, "the 5% test of two strategies rejected 7% to 21% of true nulls. Larger blocks (about ",
    "sqrt(T), here ", max(1L, round(sqrt(risk$rows))), ") reduce the excess but do not ",
    "remove it. The self-normalized test (`method = \"self-normalized\"`, which the ",
    "default `method = \"auto\"` runs on such data) rejected 6% to 10% there: use it, or ",
    "read p-values near the level as weaker evidence than they look.")
  warning(warningCondition(message, class = "corvex_size_warning"))
}
