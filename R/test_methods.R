# Methods for the result of sharpe_test(): the bootstrap distribution as a
# picture and one-row tidy summaries.

#' Plot the bootstrap distribution of a Sharpe ratio test
#'
#' Draws the distribution of the studentized resample statistics (or, for
#' the HAC test, the standard normal density; for the self-normalized test,
#' the density of its limiting law), marks the observed statistic
#' and shades the resamples at least as extreme as the observed statistic,
#' those that make up the p-value.
#'
#' @param x A `"corvex_test"` result of [sharpe_test()], kept with
#'   `keep = TRUE` (the default) for the bootstrap.
#' @param breaks Histogram breaks, as in [graphics::hist()].
#' @param ... Graphical parameters passed to [plot()], which replace the
#'   defaults (`main`, `xlab`, `xlim`, ...).
#' @return `x`, invisibly.
#' @export
#' @examples
#' r <- diff(log(EuStockMarkets[, c("DAX", "FTSE")]))
#' set.seed(1)
#' h <- sharpe_test(r, block_size = 5, resamples = 1999)
#' plot(h)
plot.corvex_test <- function(x, breaks = 60, ...) {
  observed <- unname(x$statistic)
  kind <- test_kind(x)
  title <- sprintf("%s, p-value %s", test_picture_title(kind), format.pval(x$p.value, digits = 3))
  extreme <- extreme_rule(x$alternative, observed)
  # Room above the density for the legend, which would cover its peak.
  headroom <- 1.3
  # The asymptotic tests have no resamples: their limiting densities.
  if (!kind %in% c("bootstrap", "blend")) {
    normalized <- kind == "self-normalized"
    reach <- if (normalized) 12 else 4
    density <- if (normalized) self_normalized_density else stats::dnorm
    grid <- seq(-reach, reach, length.out = 401)
    grid <- sort(unique(c(grid, observed, -observed)))
    grid <- grid[is.finite(grid)]
    heights <- density(grid)
    peak <- density(0)
    defaults <- list(x = grid, y = heights, type = "l", main = title,
      xlab = if (normalized) "self-normalized statistic G" else "studentized statistic z",
      ylab = "density", xlim = range(c(-reach, reach, observed), finite = TRUE),
      ylim = c(0, headroom * peak))
    do.call(graphics::plot, utils::modifyList(defaults, list(...)))
    tail <- extreme(grid)
    for (side in split(which(tail), grid[tail] > 0)) {
      if (length(side) < 2) next
      graphics::polygon(c(grid[side], rev(grid[side])), c(heights[side], rep(0, length(side))),
        col = "#D5504A80", border = NA)
    }
  } else {
    stats <- finite_statistics(x)
    h <- graphics::hist(stats, breaks = breaks, plot = FALSE)
    defaults <- list(x = h, freq = FALSE, main = title, border = "white", col = "grey75",
      xlab = "studentized resample statistic t*",
      xlim = range(c(h$breaks, observed), finite = TRUE), ylim = c(0, headroom * max(h$density)))
    do.call(graphics::plot, utils::modifyList(defaults, list(...)))
    peak <- max(h$density)
    mids <- h$mids
    # A very significant test has no bar as extreme as observed.
    hit <- which(extreme(mids))
    if (length(hit) > 0) {
      graphics::rect(h$breaks[hit], 0, h$breaks[hit + 1], h$density[hit], col = "#D5504A",
        border = "white")
    }
  }
  # The observed lines stop below the legend's row.
  top <- 1.1 * peak
  if (is.finite(observed)) graphics::segments(observed, 0, observed, top, lwd = 2,
                                              col = "#1F4E79")
  if (x$alternative == "two.sided" && is.finite(observed)) {
    graphics::segments(-observed, 0, -observed, top, lty = 2, col = "#1F4E79")
  }
  graphics::legend("top", c("observed statistic", "as extreme as observed"),
    lwd = c(2, NA), pch = c(NA, 15), col = c("#1F4E79", "#D5504A"), bty = "n", horiz = TRUE,
    cex = 0.9)
  invisible(x)
}

# The finite resample statistics a picture of a bootstrap test shows.
finite_statistics <- function(x) {
  statistics <- x$statistics
  if (is.null(statistics)) {
    abort("the resample statistics were not kept; run sharpe_test() with `keep = TRUE`.")
  }
  statistics <- statistics[is.finite(statistics)]
  if (length(statistics) == 0) abort("no resample has a finite statistic to plot.")
  statistics
}

# Which statistics are at least as extreme as the observed one.
extreme_rule <- function(alternative, observed) {
  switch(alternative,
    two.sided = function(v) abs(v) >= abs(observed),
    greater = function(v) v >= observed,
    less = function(v) v <= observed
  )
}

#' @export
print.corvex_test <- function(x, ...) {
  NextMethod()
  if (!is.null(x$scale)) {
    what <- if (is_one_strategy(x)) "The Sharpe ratio," else
      "Sharpe ratios, their difference,"
    cat(sprintf("%s the null and the interval are annualised (scale = %s: times sqrt(%s)).\n\n",
                what, format(x$scale), format(x$scale)))
  }
  reading <- reading_line(x)
  if (!is.null(reading)) cat(paste(strwrap(reading), collapse = "\n"), "\n\n", sep = "")
  invisible(x)
}

#' Tidy summaries of a Sharpe ratio test
#'
#' One row with syntactic columns: `first` and `second` (the strategies'
#' names), `sharpe_first` and `sharpe_second` (their Sharpe ratios),
#' `estimate` (the difference of Sharpe ratios), `std.error`,
#' `statistic`, `p.value`, `conf.low`, `conf.high`, `block_size`,
#' `resamples`, `method` and `alternative`, so that a table of comparisons
#' needs no `cbind()`. `glance()` gives the same row. For the test of one
#' strategy, `first` and `sharpe_first` are that strategy and its Sharpe
#' ratio, `estimate` is the Sharpe ratio too, and `second` and
#' `sharpe_second` are `NA`.
#'
#' @param x A `"corvex_test"` result of [sharpe_test()].
#' @param ... Not used.
#' @return A data frame with one row.
#' @name tidy.corvex_test
#' @examples
#' r <- diff(log(EuStockMarkets[, c("DAX", "FTSE")]))
#' set.seed(1)
#' generics::tidy(sharpe_test(r, block_size = 5, resamples = 499))
NULL

#' @rdname tidy.corvex_test
#' @importFrom generics tidy
#' @method tidy corvex_test
#' @export
tidy.corvex_test <- function(x, ...) {
  bootstrap <- test_kind(x) %in% c("bootstrap", "blend")
  one <- is_one_strategy(x)
  names <- if (one) c(x$strategy, NA_character_) else
    sub("^Sharpe ratio of ", "", names(x$estimate)[1:2])
  data.frame(
    first = names[1], second = names[2],
    sharpe_first = unname(x$estimate[1]),
    sharpe_second = if (one) NA_real_ else unname(x$estimate[2]),
    estimate = unname(x$estimate[[if (one) "Sharpe ratio" else "difference"]]),
    std.error = x$stderr,
    statistic = unname(x$statistic),
    p.value = x$p.value,
    conf.low = x$conf.int[1],
    conf.high = x$conf.int[2],
    block_size = if (bootstrap) x$parameter[["block size"]] else NA_integer_,
    resamples = if (bootstrap) x$parameter[["resamples"]] else NA_integer_,
    method = x$method,
    alternative = x$alternative,
    stringsAsFactors = FALSE
  )
}

#' @rdname tidy.corvex_test
#' @importFrom generics glance
#' @method glance corvex_test
#' @export
glance.corvex_test <- function(x, ...) tidy.corvex_test(x)

# A test of one strategy's Sharpe ratio, not of a pair's difference.
is_one_strategy <- function(x) !is.null(x$strategy)

# Which test made `x`: results from before the self-normalized test carry
# no `test` and are told apart by their bootstrap parameters.
test_kind <- function(x) x$test %||% (if (!is.null(x$parameter)) "bootstrap" else "hac")

# A test's picture's title: a blend's p-value is not the share of its
# resamples drawn, which the title says.
test_picture_title <- function(kind) {
  switch(kind, hac = "Asymptotic normal test", "self-normalized" = "Self-normalized test",
         blend = "Bootstrap distribution (blended with the self-normalized test)",
         "Bootstrap distribution")
}
