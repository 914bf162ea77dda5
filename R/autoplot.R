# ggplot2 pictures of corvex results, for reports built with ggplot2. The
# methods are registered with ggplot2's autoplot() when ggplot2 is loaded
# (it is only suggested); the base plot() methods draw the same pictures
# without it.

# The columns ggplot2's aesthetics name through its data pronoun, and
# stat_bin's computed columns, which after_stat() reads.
utils::globalVariables(c(".data", "density", "count", "width"))

#' ggplot2 pictures of tests, calibrations and screens
#'
#' `autoplot()` methods for [ggplot2::autoplot()], available when ggplot2 is
#' installed; each returns a ggplot object, to print, save or extend.
#'
#' * A test: the bootstrap distribution of the studentized resample
#'   statistics (kept with `keep = TRUE`, the default), the resamples at
#'   least as extreme as the observed statistic (those that make up the
#'   p-value) in red, and the observed statistic as a line (dashed, its
#'   mirror, for a two-sided test). For the HAC test, the standard normal
#'   density with its tails beyond the observed statistic; for the
#'   self-normalized test, the density of its limiting law, likewise.
#' * A calibration: each candidate's rejection rate with bars of two
#'   standard errors, the level as a line, and the chosen block size marked.
#' * A screen of every pair, `type = "heatmap"` (the default): the
#'   strategies against each other, each cell the row strategy's Sharpe
#'   ratio minus the column's, with a dot where the pair is significant
#'   after the adjustment and a cross on grey where the pair has no result;
#'   labels shrink with the number of strategies so that 50 stay readable.
#' * A screen against a benchmark, `type = "forest"` (the default): each
#'   strategy's difference with the benchmark and the pair's interval,
#'   sorted, the significant ones in red, a strategy without a result as a
#'   cross on the null line; beyond 80 strategies the rows are not labelled.
#' * A screen, `type = "sharpe"`: each strategy's Sharpe ratio, strategies
#'   ordered by it (for pairs measured on different periods, the value of
#'   the strategy's first pair that has one); a strategy no pair measured is
#'   a cross at zero.
#' * A test for superior predictive ability ([superior_test()]): the
#'   resampled maximum under the consistent recentering, with the observed
#'   maximum as a line.
#' * A model confidence set ([confidence_set()]): the strategies by
#'   elimination order (the last standing on top) against their Sharpe
#'   ratios, those in the set marked.
#' * A probabilistic or deflated Sharpe ratio ([probabilistic_sharpe()]):
#'   the estimate with its lower bound at `conf.level` by each standard
#'   error, the threshold as a line, and each row's probability.
#' * Skill and luck ([sharpe_skill()]), `type = "histogram"` (the default):
#'   the two-sided p-values' histogram with the estimated share at the null
#'   drawn in and lambda marked; `type = "shares"`: the three shares with
#'   their intervals.
#' * Peers ([sharpe_peers()]): each fund's shares of peers it outperforms
#'   and underperforms, with intervals, best standing first.
#'
#' [plot.corvex_sharpe_ratios()] documents the picture of a
#' [sharpe_ratios()] result.
#'
#' @param object A `"corvex_test"`, `"corvex_calibration"`,
#'   `"corvex_screen"`, `"corvex_spa"`, `"corvex_mcs"`,
#'   `"corvex_sharpe_probability"`, `"corvex_skill"` or `"corvex_peers"`
#'   result.
#' @param bins Histogram bins of a test's distribution (or of the test for
#'   superior predictive ability's resampled maximum).
#' @param type For a screen: `"heatmap"`, `"forest"` or `"sharpe"`; by
#'   default the heatmap for a screen of every pair, the forest plot for a
#'   screen against a benchmark. For skill and luck: `"histogram"` or
#'   `"shares"`.
#' @param ... Not used.
#' @return A ggplot object.
#' @name autoplot
#' @examples
#' if (requireNamespace("ggplot2", quietly = TRUE)) {
#'   r <- diff(log(EuStockMarkets))
#'   set.seed(1)
#'   test <- sharpe_test(r[, c("DAX", "FTSE")], block_size = 5, resamples = 999)
#'   ggplot2::autoplot(test)
#'   set.seed(1)
#'   screen <- sharpe_screen(r, block_size = 5, resamples = 499)
#'   ggplot2::autoplot(screen)
#'   ggplot2::autoplot(screen, type = "sharpe")
#' }
NULL

#' @rdname autoplot
#' @exportS3Method ggplot2::autoplot
# nolint start: object_name_linter. (methods of ggplot2::autoplot, not imported)
autoplot.corvex_test <- function(object, bins = 60, ...) {
  # nolint end
  observed <- unname(object$statistic)
  extreme <- extreme_rule(object$alternative, observed)
  kind <- test_kind(object)
  # A blend's long name goes below the title, where it is not cut off at
  # the usual figure widths, with the weight it gave the self-normalized test.
  title <- sprintf("%s, p-value %s",
                   if (kind == "blend") "Bootstrap distribution" else test_picture_title(kind),
                   format.pval(object$p.value, digits = 3))
  subtitle <- if (kind == "blend") {
    sprintf("blended with the self-normalized test (weight %s on it)",
            format_weight(object$weight))
  }
  red <- "#D5504A"
  blue <- "#1F4E79"
  observed_lines <- data.frame(
    statistic = if (object$alternative == "two.sided") c(observed, -observed) else observed,
    line = if (object$alternative == "two.sided") c("observed", "mirrored") else "observed")
  observed_lines <- observed_lines[is.finite(observed_lines$statistic), , drop = FALSE]
  if (!kind %in% c("bootstrap", "blend")) {
    normalized <- kind == "self-normalized"
    reach <- if (normalized) 12 else 4
    density <- if (normalized) self_normalized_density else stats::dnorm
    grid <- sort(unique(c(seq(-reach, reach, length.out = 401), observed, -observed)))
    grid <- grid[is.finite(grid)]
    curve <- data.frame(statistic = grid, density = density(grid))
    tails <- curve[extreme(curve$statistic), , drop = FALSE]
    tails$side <- tails$statistic > 0
    plot <- ggplot2::ggplot(curve, ggplot2::aes(.data$statistic, .data$density)) +
      ggplot2::geom_area(data = tails, ggplot2::aes(group = .data$side), fill = red,
                         alpha = 0.6) +
      ggplot2::geom_line() +
      ggplot2::labs(x = if (normalized) "self-normalized statistic G" else
        "studentized statistic z")
  } else {
    statistics <- finite_statistics(object)
    resamples <- data.frame(statistic = statistics,
                            extreme = factor(ifelse(extreme(statistics), "as extreme as observed",
                                                    "less extreme"),
                                             c("as extreme as observed", "less extreme")))
    plot <- ggplot2::ggplot(resamples, ggplot2::aes(.data$statistic)) +
      # The density of all resamples together: stat_bin's own density is
      # per fill group, which would draw a handful of extreme resamples as
      # tall as the whole distribution.
      ggplot2::geom_histogram(ggplot2::aes(y = ggplot2::after_stat(count / (sum(count) *
                                                                             width)),
                                           fill = .data$extreme), bins = bins,
                              colour = "white", linewidth = 0.1) +
      ggplot2::scale_fill_manual(values = c("as extreme as observed" = red,
                                            "less extreme" = "grey70"),
                                 name = NULL, drop = FALSE) +
      ggplot2::labs(x = "studentized resample statistic t*")
  }
  plot +
    ggplot2::geom_vline(data = observed_lines,
                        ggplot2::aes(xintercept = .data$statistic, linetype = .data$line),
                        colour = blue, linewidth = 0.8) +
    ggplot2::scale_linetype_manual(values = c(observed = "solid", mirrored = "dashed"),
                                   name = NULL) +
    ggplot2::labs(title = title, subtitle = subtitle, y = "density") +
    ggplot2::theme_minimal() +
    ggplot2::theme(legend.position = "top")
}

#' @rdname autoplot
#' @exportS3Method ggplot2::autoplot
# nolint start: object_name_linter. (methods of ggplot2::autoplot, not imported)
autoplot.corvex_calibration <- function(object, ...) {
  # nolint end
  rates <- object$rates
  rates$low <- pmax(0, rates$rejection_rate - 2 * rates$std_error)
  rates$high <- pmin(1, rates$rejection_rate + 2 * rates$std_error)
  rates$chosen <- ifelse(rates$block_size == object$block_size, "chosen", "candidate")
  ggplot2::ggplot(rates, ggplot2::aes(factor(.data$block_size), .data$rejection_rate)) +
    ggplot2::geom_hline(yintercept = object$level, linetype = "dashed", colour = "#D5504A") +
    ggplot2::geom_errorbar(ggplot2::aes(ymin = .data$low, ymax = .data$high), width = 0.15) +
    ggplot2::geom_point(ggplot2::aes(colour = .data$chosen), size = 3) +
    ggplot2::scale_colour_manual(values = c(chosen = "#1F4E79", candidate = "grey40"),
                                 name = NULL) +
    ggplot2::labs(x = "block size", y = "rejection rate under the null",
                  title = sprintf("Block size calibration: %d chosen (level %g, %d pseudo series)",
                                  object$block_size, object$level, object$pseudo_series),
                  caption = "bars: two standard errors of each rate") +
    ggplot2::theme_minimal() +
    ggplot2::theme(legend.position = "top")
}

#' @rdname autoplot
#' @exportS3Method ggplot2::autoplot
# nolint start: object_name_linter. (methods of ggplot2::autoplot, not imported)
autoplot.corvex_screen <- function(object, type = NULL, ...) {
  # nolint end
  table <- plain_table(object)
  settings <- attr(object, "settings")
  type <- screen_plot_type(type, settings)
  if (type == "sharpe") return(sharpe_ratio_plot(table))
  if (type == "forest") {
    text <- benchmark_forest_text(object)
    return(forest_ggplot(benchmark_forest_rows(object), settings$null_difference %||% 0,
                         text$title, text$x_label, text$subtitle))
  }
  cells <- screen_cells(table, settings)
  strategies <- length(unique(c(cells$row, cells$column)))
  # Labels shrink with the universe so that each keeps its row: 9 points up
  # to 38 strategies, 7 at 50, at the usual figure sizes.
  size <- max(4, min(9, 350 / strategies))
  limit <- colour_limit(cells$difference)
  failed <- cells[is.na(cells$difference), , drop = FALSE]
  ggplot2::ggplot(cells, ggplot2::aes(.data$column, .data$row)) +
    ggplot2::geom_tile(ggplot2::aes(fill = .data$difference), colour = "white",
                       linewidth = 0.2) +
    ggplot2::geom_point(data = cells[cells$significant %in% TRUE, , drop = FALSE],
                        size = size / 5) +
    # A pair without a result is grey and crossed, never the colour of a
    # zero difference, and has its own legend entry.
    ggplot2::geom_point(data = failed, ggplot2::aes(shape = "no result"), size = size / 4,
                        colour = "grey20") +
    ggplot2::scale_shape_manual(values = c("no result" = 4), name = NULL) +
    ggplot2::scale_fill_gradient2(low = "#B2182B", mid = "grey97", high = "#2166AC",
                                  limits = c(-limit, limit), na.value = "grey70",
                                  name = "row minus\ncolumn") +
    ggplot2::labs(x = NULL, y = NULL,
                  title = "Sharpe ratio differences",
                  subtitle = sprintf("dots: significant at level %g after %s adjustment",
                                     settings$level, settings$adjust)) +
    ggplot2::coord_equal() +
    ggplot2::theme_minimal() +
    ggplot2::theme(axis.text.x = ggplot2::element_text(angle = 90, hjust = 1, vjust = 0.5,
                                                       size = size),
                   axis.text.y = ggplot2::element_text(size = size),
                   panel.grid = ggplot2::element_blank())
}

# The picture of a screen: by default the heatmap of every pair, or the
# forest plot of the differences with a benchmark (a heatmap of one column
# shows nothing a list does not).
screen_plot_type <- function(type, settings) {
  benchmark <- !is.null(settings$benchmark)
  if (is.null(type)) return(if (benchmark) "forest" else "heatmap")
  type <- one_of(type, c("heatmap", "forest", "sharpe"), "type")
  if (type == "heatmap" && benchmark) {
    abort("a screen against a benchmark has one difference per strategy: its picture is ",
          "`type = \"forest\"` (the default), each difference with its interval.")
  }
  type
}

# The heatmap's cells: each pair in both orientations (row minus column).
screen_cells <- function(table, settings) {
  significant <- table$decision %in% c("first better", "second better")
  forward <- data.frame(row = table$first, column = table$second,
                        difference = table$difference, significant = significant,
                        stringsAsFactors = FALSE)
  cells <- rbind(forward, data.frame(row = table$second, column = table$first,
                                     difference = -table$difference,
                                     significant = significant, stringsAsFactors = FALSE))
  order <- settings$strategies
  cells$row <- factor(cells$row, rev(order[order %in% cells$row]))
  cells$column <- factor(cells$column, order[order %in% cells$column])
  cells
}

# Each strategy's Sharpe ratio, ordered; a strategy that no pair measured
# keeps its row, as a cross at zero with its own legend entry.
sharpe_ratio_plot <- function(table) {
  ratios <- strategy_sharpe_ratios(table)
  missing <- is.na(ratios$sharpe)
  ratios$x <- ifelse(missing, 0, ratios$sharpe)
  ratios$status <- factor(ifelse(missing, "no result", "Sharpe ratio"),
                          c("Sharpe ratio", "no result"))
  ratios$strategy <- factor(ratios$strategy,
                            ratios$strategy[order(!missing, ratios$sharpe, na.last = FALSE)])
  present <- levels(ratios$status)[levels(ratios$status) %in% ratios$status]
  ggplot2::ggplot(ratios, ggplot2::aes(.data$x, .data$strategy)) +
    ggplot2::geom_vline(xintercept = 0, colour = "grey60") +
    ggplot2::geom_point(ggplot2::aes(shape = .data$status, colour = .data$status), size = 2) +
    ggplot2::scale_shape_manual(values = c("Sharpe ratio" = 19, "no result" = 4)[present],
                                breaks = present, name = NULL) +
    ggplot2::scale_colour_manual(values = c("Sharpe ratio" = "#1F4E79",
                                            "no result" = "grey35")[present],
                                 breaks = present, name = NULL) +
    ggplot2::labs(x = "Sharpe ratio", y = NULL, title = "Sharpe ratio of each strategy") +
    ggplot2::theme_minimal() +
    ggplot2::theme(legend.position = "top")
}

# One Sharpe ratio per strategy, every strategy of the pairs kept: its value
# in the first of its pairs that has one, NA when none has.
strategy_sharpe_ratios <- function(table) {
  strategy <- c(table$first, table$second)
  sharpe <- c(table$sharpe_first, table$sharpe_second)
  order <- order(is.na(sharpe))
  strategy <- strategy[order]
  sharpe <- sharpe[order]
  keep <- !duplicated(strategy) & !is.na(strategy)
  out <- data.frame(strategy = strategy[keep], sharpe = sharpe[keep], stringsAsFactors = FALSE)
  out[order(match(out$strategy, unique(c(table$first, table$second)))), , drop = FALSE]
}

#' @rdname autoplot
#' @exportS3Method ggplot2::autoplot
# nolint start: object_name_linter.
autoplot.corvex_skill <- function(object, type = c("histogram", "shares"), ...) {
  # nolint end
  type <- one_of(type, c("histogram", "shares"), "type")
  zero <- object$shares$estimate[1]
  if (type == "histogram") {
    return(ggplot2::ggplot(data.frame(p = object$two_sided), ggplot2::aes(.data$p)) +
      ggplot2::geom_histogram(ggplot2::aes(y = ggplot2::after_stat(density)),
                              breaks = seq(0, 1, by = 0.05), fill = "grey75",
                              colour = "white") +
      ggplot2::geom_hline(yintercept = zero, colour = "#B2182B", linewidth = 1) +
      ggplot2::geom_vline(xintercept = object$lambda, linetype = 2) +
      ggplot2::labs(x = "two-sided p-value", y = "density",
                    title = "The funds' p-values",
                    subtitle = sprintf("red: share at the null %.2f; dashed: lambda %g",
                                       zero, object$lambda)) +
      ggplot2::theme_minimal())
  }
  shares <- object$shares
  shares$share <- factor(c("at the null", "truly above", "truly below"),
                         levels = rev(c("at the null", "truly above", "truly below")))
  ggplot2::ggplot(shares, ggplot2::aes(.data$estimate, .data$share)) +
    ggplot2::geom_errorbarh(ggplot2::aes(xmin = .data$conf_low, xmax = .data$conf_high),
                            height = 0.2) +
    ggplot2::geom_point(size = 2) +
    ggplot2::coord_cartesian(xlim = c(0, 1)) +
    ggplot2::labs(x = "share of funds", y = NULL, title = "Skill and luck",
                  subtitle = sprintf("%g%% intervals", 100 * object$conf_level)) +
    ggplot2::theme_minimal()
}

#' @rdname autoplot
#' @exportS3Method ggplot2::autoplot
# nolint start: object_name_linter.
autoplot.corvex_peers <- function(object, ...) {
  # nolint end
  table <- summary(object)
  long <- rbind(
    data.frame(strategy = table$strategy, share = "outperforms", estimate = table$outperforms,
               low = table$outperforms_low, high = table$outperforms_high),
    data.frame(strategy = table$strategy, share = "underperforms",
               estimate = table$underperforms, low = table$underperforms_low,
               high = table$underperforms_high)
  )
  long$strategy <- factor(long$strategy, levels = rev(table$strategy))
  ggplot2::ggplot(long, ggplot2::aes(.data$estimate, .data$strategy, colour = .data$share)) +
    ggplot2::geom_errorbarh(ggplot2::aes(xmin = .data$low, xmax = .data$high), height = 0) +
    ggplot2::geom_point() +
    ggplot2::scale_colour_manual(values = c(outperforms = "#2166AC",
                                            underperforms = "#B2182B"), name = NULL) +
    ggplot2::coord_cartesian(xlim = c(0, 1)) +
    ggplot2::labs(x = "share of peers", y = NULL, title = "Each fund among its peers",
                  subtitle = sprintf("best standing first; %g%% intervals",
                                     100 * attr(object, "conf_level"))) +
    ggplot2::theme_minimal()
}
