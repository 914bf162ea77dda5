# Where the test (of a pair, or of one strategy) cannot hold its level: a
# large Sharpe ratio with persistent volatility. The Sharpe ratio's variance then depends on the
# squared returns' long-run variance, which the standard error
# underestimates when volatility clusters, and the test rejects a true null
# too often (bench/size-battery.R).

# The strategies of `returns` (columns) whose Sharpe ratio is large and
# whose volatility is persistent (sample_readings()), with both figures;
# NULL when none is.
clustering_risk <- function(returns) {
  readings <- sample_readings(returns)
  at_risk <- readings$at_risk
  if (!any(at_risk)) return(NULL)
  names <- if (ncol(returns) == 2) strategy_names(returns) else colnames(returns)
  list(names = names[at_risk], sharpe = readings$sharpe[at_risk],
       persistence = readings$persistence[at_risk], lags = readings$lags,
       rows = readings$rows, bar = readings$bar)
}

# Warns, with class "corvex_size_warning", when the returns of a test (or
# of a screen's universe) are where the test does not hold its level.
warn_clustering <- function(returns, what = "the test") {
  one <- ncol(returns) == 1
  risk <- clustering_risk(returns)
  if (is.null(risk)) return(invisible(NULL))
  shown <- utils::head(seq_along(risk$names), 3)
  # Read as a correlation: a sum over lags reads as GARCH's persistence to
  # many, and a figure above 1 as explosive.
  correlation <- function(persistence) {
    sprintf("%.3f", mean_autocorrelation(persistence, risk$lags))
  }
  which <- paste0(risk$names[shown], " (Sharpe ratio ", sprintf("%.2f", risk$sharpe[shown]),
                  " per period, squared returns autocorrelated by ",
                  correlation(risk$persistence[shown]), " on average)", collapse = "; ")
  if (length(risk$names) > 3) which <- paste0(which, "; and ", length(risk$names) - 3, " more")
  message <- paste0(
    what, " may reject a true null too often: ", which, " combine", if (length(shown) == 1)
      "s", " a large Sharpe ratio with persistent volatility (the squares of the deviations ",
    "from a first-order autoregression are autocorrelated by ", correlation(risk$bar),
    " or more on average over their first ", risk$lags, " lags; about 0 where volatility ",
    "does not cluster). ",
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
