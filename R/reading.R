# The one line a test's print ends with: what to conclude at the usual
# levels, in the terms of the hypothesis tested.

usual_levels <- c(0.10, 0.05, 0.01)

# "Reading: ..." for a "corvex_test" result, or NULL without a p-value.
reading_line <- function(x) {
  p <- x$p.value
  if (length(p) != 1 || !is.finite(p)) return(NULL)
  rejected <- usual_levels[p <= usual_levels]
  claim <- tested_claim(x, length(rejected) > 0)
  percent <- function(levels) paste0(100 * levels, "%")
  shown <- sprintf("p = %s", format(signif(p, 2)))
  if (length(rejected) == 0) {
    return(sprintf("Reading: not significant at 10%%, 5%% or 1%% (%s): %s %s.", shown,
                   "the data do not show that", claim))
  }
  if (length(rejected) == length(usual_levels)) {
    return(sprintf("Reading: significant at 1%%, and so at 5%% and 10%% (%s): %s.", shown, claim))
  }
  kept <- usual_levels[p > usual_levels]
  sprintf("Reading: significant at %s, not at %s (%s): %s at the %s level, not more firmly.",
          paste(percent(rejected), collapse = " and "), paste(percent(kept), collapse = " or "),
          shown, claim, percent(min(rejected)))
}

# The alternative hypothesis in words: what a rejection supports; a
# two-sided one, once rejected, with the side the estimate is on.
tested_claim <- function(x, rejected) {
  null <- unname(x$null.value)
  by <- if (null != 0) sprintf(" by more than %s", format(signif(null, 3))) else ""
  above <- unname(x$estimate[[length(x$estimate)]]) > null
  if (is_one_strategy(x)) {
    return(switch(x$alternative,
      two.sided = sprintf("the Sharpe ratio differs from %s%s", format(signif(null, 3)),
                          if (rejected) if (above) " (it is above)" else " (it is below)" else ""),
      greater = sprintf("the Sharpe ratio exceeds %s", format(signif(null, 3))),
      less = sprintf("the Sharpe ratio is below %s", format(signif(null, 3)))))
  }
  names <- sub("^Sharpe ratio of ", "", names(x$estimate)[1:2])
  switch(x$alternative,
    two.sided = paste0(if (null == 0) {
      sprintf("the Sharpe ratios of %s and %s differ", names[1], names[2])
    } else {
      sprintf("the difference of Sharpe ratios (%s minus %s) is not %s", names[1], names[2],
              format(signif(null, 3)))
    }, if (rejected && null == 0) sprintf(" (%s's is higher)", names[if (above) 1 else 2]),
    if (rejected && null != 0) if (above) " (it is above)" else " (it is below)"),
    greater = sprintf("%s's Sharpe ratio exceeds %s's%s", names[1], names[2], by),
    less = sprintf("%s's Sharpe ratio falls short of %s's%s", names[1], names[2], by))
}
