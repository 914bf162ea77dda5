# Reading a screen: the most significant pairs, the per-strategy summary,
# and the universe as a heatmap of differences.

#' @export
print.corvex_screen <- function(x, top = 10, ...) {
  settings <- attr(x, "settings")
  strategies <- length(settings$strategies)
  against <- if (is.null(settings$benchmark)) "every pair" else
    paste0("each against the benchmark ", settings$benchmark)
  cat(sprintf("Sharpe ratio screen: %s, %s, %s\n", counted(strategies, "strategy", "strategies"),
    against, counted(nrow(x), "pair", "pairs")))
  normalized <- sum(x$method == "self-normalized", na.rm = TRUE)
  test <- switch(settings$method, hac = "HAC test", stepdown = "joint bootstrap",
                 "self-normalized" = "self-normalized test",
                 auto = if (normalized == nrow(x)) "self-normalized test" else if (normalized > 0) {
                   sprintf("bootstrap test (self-normalized on %s)",
                           counted(normalized, "pair", "pairs"))
                 } else {
                   "bootstrap test"
                 },
                 "bootstrap test")
  cat(sprintf("  %s, %s alternative, %s adjustment, level %g\n", test,
    settings$alternative, settings$adjust, settings$level))
  failed <- sum(!is.na(x$message))
  if (failed > 0) cat(sprintf("  %d pair(s) without a result (see `message`)\n", failed))
  periods <- x$periods[!is.na(x$periods)]
  if (length(unique(periods)) > 1) {
    cat(sprintf(paste0("  pairs measured on different periods (%d to %d, incomplete = ",
                       "\"pairwise\"): a strategy's Sharpe ratio differs between its ",
                       "pairs\n"), min(periods), max(periods)))
  }
  if (!is.null(settings$powerless)) {
    cat(paste(strwrap(paste("Note:", settings$powerless), indent = 2, exdent = 2),
              collapse = "\n"), "\n")
  }
  ordered <- x[order(x$p_adjusted, x$p_value, na.last = TRUE), , drop = FALSE]
  shown <- utils::head(plain_table(ordered), top)
  shown$message <- NULL
  shown$conf_low <- shown$conf_high <- NULL
  cat(sprintf("\nMost significant pairs (%d of %d):\n", nrow(shown), nrow(x)))
  print(format_numbers(shown), row.names = FALSE)
  cat("\nPer strategy, at level", settings$level, "after adjustment",
    "(count of its pairs and share):\n")
  table <- strategy_table(x)
  shown <- data.frame(strategy = table$strategy, pairs = table$pairs)
  # A strategy none of whose pairs has a result has no share to show.
  for (what in c("outperforms", "underperforms", "indistinguishable")) {
    shown[[what]] <- ifelse(table$pairs > 0, sprintf("%d (%.0f%%)", table[[what]],
      100 * table[[paste0("share_", what)]]), "-")
  }
  print(shown, row.names = FALSE)
  invisible(x)
}

# The largest difference in absolute value, which the colour scale spans
# both ways; 1 when there is none (every pair failed, or all are zero).
colour_limit <- function(difference) {
  difference <- abs(difference[is.finite(difference)])
  if (length(difference) == 0 || max(difference) == 0) 1 else max(difference)
}

# "1 pair", "2 pairs".
counted <- function(n, one, many) paste(n, if (n == 1) one else many)

format_numbers <- function(table) {
  for (name in names(table)) {
    if (is.double(table[[name]])) table[[name]] <- signif(table[[name]], 4)
  }
  table
}

#' Per-strategy summary of a Sharpe ratio screen
#'
#' One row per strategy: its Sharpe ratio with its HAC standard error and
#' its own interval (as [sharpe_ratios()] gives them), and how many
#' others it significantly outperforms (`outperforms`), underperforms
#' (`underperforms`) or cannot be told apart from (`indistinguishable`) at
#' the screen's `level` after adjustment, with their shares of its pairs.
#'
#' The intervals come from each strategy's own test, run here with the
#' screen's settings (its block size, or a calibration per strategy when
#' the screen calibrated; its resamples, `scale`, `rescale` and
#' `min_periods`), one strategy after another in column order. They draw
#' from the random stream the screen carries, not the session's: the state
#' of R's random numbers where the screen ended, so that the table is what
#' [sharpe_ratios()] with the same settings gives right after the screen.
#' `summary()` leaves `.Random.seed` as it was and gives the same table at
#' every call (under a generator whose state `.Random.seed` holds, as R's
#' own do; a user-supplied generator's intervals are refused). What the
#' screen said when it was made (periods dropped, strategies set aside, the
#' multiple-testing note) is not said again, and the strategies' own tests
#' say nothing ([sharpe_ratios()] gives their messages);
#' `intervals = FALSE` gives the counts alone. A screen with `method =
#' "hac"` gives the HAC intervals.
#'
#' @param object A `"corvex_screen"` result of [sharpe_screen()].
#' @param intervals Test each strategy for its interval (the default).
#' @param conf.level Confidence level of the strategies' intervals.
#' @param ... Not used.
#' @return A data frame: `strategy`, `sharpe`, `std_error`, `conf_low`,
#'   `conf_high` (with `intervals`; annualised when the screen was), then
#'   `pairs`, `outperforms`, `underperforms`, `indistinguishable` and their
#'   `share_` columns.
#' @export
#' @examples
#' r <- diff(log(EuStockMarkets))
#' set.seed(1)
#' screen <- sharpe_screen(r, block_size = 5, resamples = 499)
#' summary(screen)
summary.corvex_screen <- function(object, intervals = TRUE, conf.level = 0.95, ...) {
  settings <- attr(object, "settings")
  table <- strategy_table(object)
  if (!flag(intervals, "intervals") || is.null(settings$returns)) return(table)
  conf.level <- probability(conf.level, "conf.level")
  # The stepdown's strategies get the bootstrap's intervals.
  method <- if (settings$method == "stepdown") "bootstrap" else settings$method
  asymptotic <- method %in% c("hac", "self-normalized")
  if (!asymptotic && RNGkind()[1] == "user-supplied") {
    abort("summary()'s intervals draw from the random stream the screen carries, which a ",
          "user-supplied generator does not keep in .Random.seed: use `intervals = FALSE`, ",
          "or sharpe_ratios() on the screen's strategies.")
  }
  # Its own tests' messages and warnings would repeat at every call what
  # the screen said when it was made.
  ratios <- on_carried_stream(settings$stream, suppressWarnings(suppressMessages(strategy_rows(
    settings$returns[, table$strategy, drop = FALSE], list(
      block_size = if (!asymptotic) settings$block_size, resamples = settings$resamples,
      null_difference = 0, method = method, conf.level = conf.level,
      scale = settings$scale,
      incomplete = if (identical(settings$incomplete, "error")) "error" else "drop",
      rescale = settings$rescale, calibration = settings$calibration %||% list(),
      threads = NULL, min_periods = settings$min_periods %||% 1L
    )))))
  cbind(table["strategy"], plain_table(ratios)[c("sharpe", "std_error", "conf_low",
                                                 "conf_high")], table[-1])
}

# `expr` evaluated on the random stream `state` (a .Random.seed), the
# session's own stream restored afterwards, or removed when it had none: a
# result's methods give the same answer at every call and move nothing a
# later computation would draw. With no state (nothing had been drawn when
# the result was made) the carried stream is that of set.seed(1).
on_carried_stream <- function(state, expr) {
  env <- globalenv()
  had <- exists(".Random.seed", envir = env, inherits = FALSE)
  saved <- if (had) get(".Random.seed", envir = env, inherits = FALSE)
  on.exit(if (had) {
    assign(".Random.seed", saved, envir = env)
  } else if (exists(".Random.seed", envir = env, inherits = FALSE)) {
    rm(".Random.seed", envir = env)
  })
  if (is.null(state)) set.seed(1L) else assign(".Random.seed", state, envir = env)
  expr
}

strategy_table <- function(object) {
  settings <- attr(object, "settings")
  names <- unique(c(settings$strategies, settings$benchmark))
  rows <- lapply(names, function(s) {
    mine <- (object$first == s | object$second == s) & !is.na(object$decision)
    better <- mine & ((object$first == s & object$decision == "first better") |
      (object$second == s & object$decision == "second better"))
    worse <- mine & ((object$first == s & object$decision == "second better") |
      (object$second == s & object$decision == "first better"))
    tied <- mine & object$decision == "no difference"
    n <- sum(mine)
    data.frame(strategy = s, pairs = n, outperforms = sum(better),
      underperforms = sum(worse), indistinguishable = sum(tied),
      share_outperforms = sum(better) / n, share_underperforms = sum(worse) / n,
      share_indistinguishable = sum(tied) / n, stringsAsFactors = FALSE)
  })
  do.call(rbind, rows)
}

# The screen's table as a plain data frame, every column kept.
plain_table <- function(x) {
  attr(x, "settings") <- NULL
  class(x) <- "data.frame"
  x
}

#' Picture of a Sharpe ratio screen
#'
#' For a screen of every pair, draws the strategies x strategies matrix of
#' Sharpe ratio differences (row strategy minus column strategy), blue
#' where the row is better, red where it is worse, with the pairs
#' significant after adjustment marked by a dot and the pairs without a
#' result grey and crossed. For a screen against a benchmark, draws each
#' strategy's difference with the benchmark and its interval as a forest
#' plot, sorted, the significant ones in red, a strategy without a result
#' as a cross on the null line.
#'
#' @param x A `"corvex_screen"` result of [sharpe_screen()].
#' @param ... Graphical parameters passed to [graphics::image()] (or, for a
#'   screen against a benchmark, [plot()]), which replace the defaults
#'   (`main`, ...).
#' @return `x`, invisibly.
#' @export
#' @examples
#' r <- diff(log(EuStockMarkets))
#' set.seed(1)
#' plot(sharpe_screen(r, block_size = 5, resamples = 499))
#' plot(sharpe_screen(r, benchmark = "DAX", method = "hac"))
plot.corvex_screen <- function(x, ...) {
  settings <- attr(x, "settings")
  if (!is.null(settings$benchmark)) {
    text <- benchmark_forest_text(x)
    forest_base(benchmark_forest_rows(x), settings$null_difference %||% 0, text$title,
                text$x_label, text$subtitle, ...)
    return(invisible(x))
  }
  rows <- settings$strategies
  n <- length(rows)
  diff <- matrix(NA_real_, n, n, dimnames = list(rows, rows))
  marked <- matrix(FALSE, n, n, dimnames = list(rows, rows))
  for (k in seq_len(nrow(x))) {
    i <- match(x$first[k], rows)
    j <- match(x$second[k], rows)
    diff[i, j] <- x$difference[k]
    diff[j, i] <- -x$difference[k]
    marked[i, j] <- marked[j, i] <- isTRUE(x$p_adjusted[k] <= settings$level)
  }
  limit <- colour_limit(diff)
  palette <- grDevices::colorRampPalette(c("#B2182B", "#F4A582", "#F7F7F7", "#92C5DE",
    "#2166AC"))(101)
  old <- graphics::par(mar = c(7, 7, 3, 6) + 0.1)
  on.exit(graphics::par(old))
  flip <- rev(seq_len(n))
  defaults <- list(x = seq_len(n), y = seq_len(n), z = t(diff[flip, , drop = FALSE]),
    col = palette, zlim = c(-limit, limit), axes = FALSE, xlab = "", ylab = "",
    main = "Sharpe ratio differences (row minus column)")
  do.call(graphics::image, utils::modifyList(defaults, list(...)))
  size <- if (n > 20) 0.6 else 0.8
  graphics::axis(1, at = seq_len(n), labels = rows, las = 2, cex.axis = size, tick = FALSE)
  graphics::axis(2, at = seq_len(n), labels = rev(rows), las = 2, cex.axis = size,
    tick = FALSE)
  graphics::box()
  graphics::rect(seq_len(n) - 0.5, flip - 0.5, seq_len(n) + 0.5, flip + 0.5, col = "grey85",
    border = NA)
  # A pair without a result: grey and crossed, never the colour of zero.
  failed <- which(is.na(diff[flip, , drop = FALSE]) & row(diff) != n + 1 - col(diff),
    arr.ind = TRUE)
  if (nrow(failed) > 0) {
    graphics::rect(failed[, 2] - 0.5, failed[, 1] - 0.5, failed[, 2] + 0.5, failed[, 1] + 0.5,
      col = "grey70", border = NA)
    graphics::points(failed[, 2], failed[, 1], pch = 4, cex = size, col = "grey20")
  }
  hit <- which(marked[flip, , drop = FALSE], arr.ind = TRUE)
  if (nrow(hit) > 0) graphics::points(hit[, 2], hit[, 1], pch = 19, cex = size)
  graphics::mtext(sprintf("dots: significant at %g after %s adjustment%s", settings$level,
    settings$adjust, if (nrow(failed) > 0) "; crosses: no result" else ""), side = 3,
    line = 0.2, cex = 0.8)
  # A colour key in the right margin, placed in inches so that its labels
  # fit the margin at every figure size.
  usr <- graphics::par("usr")
  key <- seq(usr[3], usr[4], length.out = 102)
  x0 <- usr[2] + graphics::xinch(0.1)
  x1 <- x0 + graphics::xinch(0.15)
  graphics::rect(x0, key[-102], x1, key[-1], col = palette, border = NA, xpd = TRUE)
  graphics::text(x1, c(usr[3], usr[4]), sprintf("%+.2g", c(-limit, limit)), pos = 4,
    cex = 0.7, xpd = TRUE)
  invisible(x)
}

# A part of a screen is a plain data frame: its rows or columns no longer
# make the universe that print(), summary() and plot() describe.
#' @export
`[.corvex_screen` <- function(x, ...) {
  out <- NextMethod()
  if (is.data.frame(out)) {
    attr(out, "settings") <- NULL
    class(out) <- "data.frame"
  }
  out
}

#' Tidy summaries of a Sharpe ratio screen
#'
#' `tidy()` gives one row per pair with syntactic columns: `first`,
#' `second`, `sharpe_first`, `sharpe_second`, `estimate` (the difference),
#' `std.error`, `statistic`, `p.value`, `adj.p.value`, `conf.low`,
#' `conf.high` (the pair's 95% interval; `NA` for the stepdown), `block_size`,
#' `decision` and `message`. `glance()` gives one row for the screen: the
#' strategies, pairs, pairs without a result, significant pairs, method,
#' adjustment, level and resamples.
#'
#' @param x A `"corvex_screen"` result of [sharpe_screen()].
#' @param ... Not used.
#' @return A data frame.
#' @name tidy.corvex_screen
#' @examples
#' r <- diff(log(EuStockMarkets))
#' set.seed(1)
#' s <- sharpe_screen(r, block_size = 5, resamples = 499)
#' generics::tidy(s)
#' generics::glance(s)
NULL

#' @rdname tidy.corvex_screen
#' @method tidy corvex_screen
#' @export
tidy.corvex_screen <- function(x, ...) {
  null <- attr(x, "settings")$null_difference %||% 0
  x <- plain_table(x)
  data.frame(
    first = x$first, second = x$second, sharpe_first = x$sharpe_first,
    sharpe_second = x$sharpe_second, estimate = x$difference, std.error = x$std_error,
    statistic = (x$difference - null) / x$std_error, p.value = x$p_value,
    adj.p.value = x$p_adjusted, conf.low = x$conf_low, conf.high = x$conf_high,
    block_size = x$block_size, decision = x$decision, message = x$message,
    stringsAsFactors = FALSE
  )
}

#' @rdname tidy.corvex_screen
#' @method glance corvex_screen
#' @export
glance.corvex_screen <- function(x, ...) {
  settings <- attr(x, "settings")
  data.frame(
    strategies = length(settings$strategies), pairs = nrow(x),
    failed = sum(!is.na(x$message)), significant = sum(x$p_adjusted <= settings$level,
                                                       na.rm = TRUE),
    method = settings$method, adjust = settings$adjust, level = settings$level,
    resamples = if (settings$method %in% c("hac", "self-normalized")) NA_integer_ else
      settings$resamples,
    stringsAsFactors = FALSE
  )
}
