# Where the bootstrap and the HAC test (of a pair, or of one strategy)
# cannot hold their level: a large Sharpe ratio with persistent volatility.
# The Sharpe ratio's variance then depends on the squared returns' long-run
# variance, which the standard error underestimates when volatility
# clusters, and the test rejects a true null too often
# (bench/size-battery.R). The figures and bars it reads are
# sample_readings()'s.

# The strategies of `returns` (columns) whose Sharpe ratio is large and
# whose volatility is persistent, with both figures; NULL when none is.
clustering_risk <- function(returns) {
  readings <- sample_readings(returns)
  at_risk <- readings$at_risk
  if (!any(at_risk)) return(NULL)
  names <- if (ncol(returns) == 2) strategy_names(returns) else colnames(returns)
  list(names = names[at_risk], sharpe = readings$sharpe[at_risk],
       persistence = readings$persistence[at_risk], lags = readings$lags,
       bar = readings$persistence_bar)
}

# Warns, with class "corvex_size_warning", when the returns of a test (or
# of a screen's universe) are where the bootstrap and the HAC test do not
# hold their level.
warn_clustering <- function(returns, what = "the test") {
  one <- ncol(returns) == 1
  risk <- clustering_risk(returns)
  if (is.null(risk)) return(invisible(NULL))
  shown <- utils::head(seq_along(risk$names), 3)
  which <- paste0(risk$names[shown], " (Sharpe ratio ", sprintf("%.2f", risk$sharpe[shown]),
                  " per period; autocorrelations of squared returns summing to ",
                  sprintf("%.1f", risk$persistence[shown]), ")", collapse = "; ")
  if (length(risk$names) > 3) which <- paste0(which, "; and ", length(risk$names) - 3, " more")
  message <- paste0(
    what, " may reject a true null too often: ", which, " combine", if (length(shown) == 1)
      "s", " a large Sharpe ratio with volatility that clusters (the first ", risk$lags,
    " autocorrelations of the squared deviations from a first-order autoregression sum to ",
    sprintf("%.1f", risk$bar), " or more; returns without volatility clustering give ",
    "about 0). The standard error then misses part of the Sharpe ratio's variance",
    if (one) ", and the interval of one strategy's Sharpe ratio covers less than it says",
    " (bench/results/default-battery.md). The default test (`method = \"auto\"`, the ",
    "self-normalized bootstrap) needs no such standard error: use it, or read p-values ",
    "near the level as weaker evidence than they look.")
  warning(warningCondition(message, class = "corvex_size_warning"))
}
