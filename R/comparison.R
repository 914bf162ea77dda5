# sharpe_test() with several methods at once: each test on the same data,
# side by side, and which one to trust where they disagree.

test_methods <- c("auto", "bootstrap", "hac", "self-normalized")

# Runs the call `call` (a sharpe_test() call, evaluated in `envir`) once per
# method. The asymptotic tests draw nothing and run first, so that a
# refusal comes before any draw; the bootstrap then draws exactly what it
# draws alone. A warning the tests share is given once.
compare_methods <- function(call, envir, methods) {
  if (!is.character(methods) || anyNA(methods) || !all(methods %in% test_methods) ||
      anyDuplicated(methods)) {
    abort("`method` must be one of ", toString(paste0("\"", test_methods, "\"")),
          ", or several different ones to compare them.")
  }
  drawing <- methods %in% c("auto", "bootstrap")
  # What reaches the calibration through `...` is the bootstrap's too.
  calibration <- setdiff(names(call), c("", names(formals(sharpe_test))))
  bootstrap_only <- c("block_size", "resamples", "keep", calibration)
  seen <- character()
  run <- function(method) {
    one <- call
    one$method <- method
    if (!method %in% c("auto", "bootstrap")) one[bootstrap_only] <- NULL
    withCallingHandlers(eval(one, envir), warning = function(w) {
      if (conditionMessage(w) %in% seen) invokeRestart("muffleWarning")
      seen <<- c(seen, conditionMessage(w))
    })
  }
  tests <- vector("list", length(methods))
  names(tests) <- methods
  for (k in c(which(!drawing), which(drawing))) tests[[k]] <- run(methods[k])
  choice <- call
  choice[[1]] <- automatic_choice
  structure(list(tests = tests, recommended = eval(choice, envir)),
            class = "corvex_comparison")
}

# The test the default runs on the data of a sharpe_test() call.
automatic_choice <- function(x, y = NULL, columns = c(1, 2), incomplete = "error", rf = NULL,
                             rescale = TRUE, strategy = NULL, period = NULL, value = NULL,
                             ...) {
  x <- long_data_input(x, y, strategy, period, value)
  incomplete <- one_of(incomplete, c("error", "drop"), "incomplete")
  returns <- suppressWarnings(suppressMessages(prepare_returns(x, y, columns, incomplete, rf,
                                                               c("x", "y"))))
  automatic_method(default_weight(library_returns(returns, rescale)))
}

method_label <- function(test) {
  switch(test_kind(test), bootstrap = "bootstrap", hac = "HAC", blend = "blended",
         "self-normalized")
}

#' @export
print.corvex_comparison <- function(x, ...) {
  tests <- x$tests
  first <- tests[[1]]
  what <- if (is_one_strategy(first)) "a Sharpe ratio" else "a Sharpe ratio difference"
  cat(sprintf("\n\t%d tests of %s\n\ndata:  %s\n", length(tests), what, first$data.name))
  table <- data.frame(
    method = names(tests),
    test = vapply(tests, method_label, character(1)),
    statistic = vapply(tests, function(t) unname(t$statistic), numeric(1)),
    p_value = vapply(tests, function(t) t$p.value, numeric(1)),
    conf_low = vapply(tests, function(t) t$conf.int[1], numeric(1)),
    conf_high = vapply(tests, function(t) t$conf.int[2], numeric(1)),
    stringsAsFactors = FALSE)
  # What "auto" ran is worth a column; the other methods name their test.
  if (!"auto" %in% table$method) table$test <- NULL
  cat(sprintf("estimate: %s\n\n", format(signif(unname(first$estimate[[length(first$estimate)]]),
                                                4))))
  print(format_numbers(table), row.names = FALSE)
  for (paragraph in comparison_reading(x)) {
    cat("\n", paste(strwrap(paragraph), collapse = "\n"), "\n", sep = "")
  }
  cat("\n")
  invisible(x)
}

# Whether the tests agree at 5%, which one the documentation recommends on
# these data and why, and that one's reading: one paragraph each.
comparison_reading <- function(x) {
  kinds <- vapply(x$tests, method_label, character(1))
  p <- vapply(x$tests, function(t) t$p.value, numeric(1))
  rejects <- p <= 0.05
  recommended <- method_label(list(test = x$recommended))
  why <- if (x$recommended == "blend") {
    paste("these returns combine a Sharpe ratio that is not small with some persistence in",
          "their volatility, so the default weighs the self-normalized test, which holds its",
          "level where the bootstrap's fails, against the bootstrap, which has more power",
          "(see ?sharpe_test)")
  } else if (x$recommended == "self-normalized") {
    paste("these returns combine a Sharpe ratio that is not small with persistent volatility,",
          "where the bootstrap and the HAC test reject true nulls too often and the",
          "self-normalized test holds its level (see ?sharpe_test)")
  } else {
    paste("on these returns the bootstrap holds its level; the HAC test is the normal",
          "approximation it refines, and the self-normalized test pays for needing no",
          "long-run variance with less power (see ?sharpe_test)")
  }
  agreement <- if (anyNA(rejects) || length(unique(rejects)) == 1) {
    "The tests agree at the 5% level."
  } else {
    sprintf("The tests disagree at the 5%% level: %s reject%s, %s do%s not.",
            paste(unique(kinds[rejects]), collapse = " and "),
            if (sum(rejects) == 1) "s" else "", paste(unique(kinds[!rejects]), collapse = " and "),
            if (sum(!rejects) == 1) "es" else "")
  }
  ran <- match(recommended, kinds)
  c(paste0(agreement, " The documentation recommends the ", recommended, " test here, which ",
           "the default `method = \"auto\"` runs", if (is.na(ran)) " (not among those run)",
           ": ", why, "."),
    if (!is.na(ran)) reading_line(x$tests[[ran]]))
}

# Each test's interval around the one estimate, as a forest plot in the
# order the tests were asked for (top to bottom).
comparison_forest_rows <- function(x) {
  tests <- x$tests
  estimate <- unname(tests[[1]]$estimate[[length(tests[[1]]$estimate)]])
  null <- unname(tests[[1]]$null.value)
  label <- paste0(names(tests), ifelse(names(tests) == "auto",
                                      paste0(" (", vapply(tests, method_label, ""), ")"), ""),
                  ", p = ", vapply(tests, function(t) format(signif(t$p.value, 2)), ""))
  rows <- forest_rows(label, rep(estimate, length(tests)),
                      vapply(tests, function(t) t$conf.int[1], numeric(1)),
                      vapply(tests, function(t) t$conf.int[2], numeric(1)),
                      vapply(tests, function(t) t$p.value <= 0.05, logical(1)), null)
  rows$label <- factor(rows$label, rev(label))
  rows[rev(seq_along(label)), , drop = FALSE]
}

comparison_forest_text <- function(x) {
  first <- x$tests[[1]]
  list(title = sprintf("%d tests of %s", length(x$tests),
                       if (is_one_strategy(first)) "a Sharpe ratio" else
                         "a Sharpe ratio difference"),
       x_label = if (is_one_strategy(first)) "Sharpe ratio" else "Sharpe ratio difference",
       subtitle = sprintf("lines: each test's %g%% interval; red: significant at 5%%",
                          100 * attr(first$conf.int, "conf.level")))
}

#' Several tests of the same data, side by side
#'
#' Draws a [sharpe_test()] result with several methods (class
#' `"corvex_comparison"`) as a forest plot: one row per test, in the order
#' asked, each with its interval around the one estimate, the null as a
#' dashed line and in red the tests significant at 5%.
#' `ggplot2::autoplot()` draws the same picture with ggplot2.
#'
#' @param x,object A `"corvex_comparison"` result.
#' @param ... For `plot()`, graphical parameters passed to [plot()], which
#'   replace the defaults; for `autoplot()`, not used.
#' @return `plot()` returns `x` invisibly; `autoplot()` a ggplot object.
#' @export
#' @examples
#' r <- diff(log(EuStockMarkets[, c("SMI", "CAC")]))
#' set.seed(1)
#' tests <- sharpe_test(r, block_size = 5, resamples = 999,
#'   method = c("bootstrap", "hac", "self-normalized"))
#' plot(tests)
plot.corvex_comparison <- function(x, ...) {
  text <- comparison_forest_text(x)
  forest_base(comparison_forest_rows(x), unname(x$tests[[1]]$null.value), text$title,
              text$x_label, text$subtitle, ...)
  invisible(x)
}

#' @rdname plot.corvex_comparison
#' @exportS3Method ggplot2::autoplot
# nolint start: object_name_linter. (methods of ggplot2::autoplot, not imported)
autoplot.corvex_comparison <- function(object, ...) {
  # nolint end
  text <- comparison_forest_text(object)
  forest_ggplot(comparison_forest_rows(object), unname(object$tests[[1]]$null.value),
                text$title, text$x_label, text$subtitle)
}
