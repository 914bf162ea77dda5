# Forest plots: one row per item (a strategy's Sharpe ratio, or its
# difference with a benchmark) with its interval, sorted, the null as a
# line. An item without a result keeps its row, drawn as a cross on the
# null line with its own legend entry, so that a failed test is never
# dropped from the picture nor read as a value.

# Beyond this many rows a row's label is too small to read: the axis then
# names how many there are, and the marks tell the significant ones.
forest_labelled_rows <- 80

forest_status_levels <- c("significant", "not significant", "no result")
forest_colours <- c(significant = "#B2182B", "not significant" = "#1F4E79",
                    "no result" = "grey35")
forest_shapes <- c(significant = 19, "not significant" = 19, "no result" = 4)

# The rows of a forest plot, sorted by estimate with the rows without a
# result at the bottom; `x` is where each row's mark goes (the null for a
# row without a result).
forest_rows <- function(label, estimate, low, high, significant, null) {
  missing <- !is.finite(estimate)
  # A one-sided interval runs to the edge of the picture.
  span <- range(c(estimate, low, high, null), finite = TRUE)
  low[low == -Inf] <- span[1]
  high[high == Inf] <- span[2]
  status <- ifelse(missing, "no result", ifelse(significant %in% TRUE, "significant",
                                                "not significant"))
  rows <- data.frame(label = label, estimate = estimate, low = low, high = high,
                     x = ifelse(missing, null, estimate),
                     status = factor(status, forest_status_levels), stringsAsFactors = FALSE)
  # Bottom to top: rows without a result, then from the lowest estimate up.
  sorted <- order(!missing, estimate, na.last = FALSE)
  rows$label <- factor(rows$label, unique(rows$label[sorted]))
  rows[sorted, , drop = FALSE]
}

# The ggplot2 forest plot of `rows` (see forest_rows()).
forest_ggplot <- function(rows, null, title, x_label, subtitle = NULL) {
  n <- nrow(rows)
  size <- max(4, min(9, 350 / n))
  present <- forest_status_levels[forest_status_levels %in% rows$status]
  interval <- rows[is.finite(rows$low) & is.finite(rows$high), , drop = FALSE]
  plot <- ggplot2::ggplot(rows, ggplot2::aes(.data$x, .data$label)) +
    ggplot2::geom_vline(xintercept = null, colour = "grey50", linetype = "dashed") +
    ggplot2::geom_linerange(data = interval, ggplot2::aes(xmin = .data$low, xmax = .data$high,
                                                          colour = .data$status),
                            linewidth = if (n > forest_labelled_rows) 0.2 else 0.5) +
    ggplot2::geom_point(ggplot2::aes(colour = .data$status, shape = .data$status),
                        size = if (n > forest_labelled_rows) 0.8 else 2) +
    ggplot2::scale_colour_manual(values = forest_colours[present], breaks = present,
                                 name = NULL) +
    ggplot2::scale_shape_manual(values = forest_shapes[present], breaks = present,
                                name = NULL) +
    # The sorted order, which the layers' data alone do not keep.
    ggplot2::scale_y_discrete(limits = levels(rows$label)) +
    ggplot2::labs(x = x_label, y = if (n > forest_labelled_rows) sprintf("%d, sorted", n),
                  title = title, subtitle = subtitle) +
    ggplot2::theme_minimal() +
    ggplot2::theme(legend.position = "top", panel.grid.major.y = ggplot2::element_blank())
  if (n > forest_labelled_rows) {
    plot + ggplot2::theme(axis.text.y = ggplot2::element_blank())
  } else {
    plot + ggplot2::theme(axis.text.y = ggplot2::element_text(size = size))
  }
}

# The same forest plot in base graphics; `...` replaces plot()'s defaults.
forest_base <- function(rows, null, title, x_label, subtitle = NULL, ...) {
  n <- nrow(rows)
  labelled <- n <= forest_labelled_rows
  size <- if (n > 40) 0.6 else 0.8
  y <- seq_len(n)
  # The left margin fits the longest label (a character is about half a
  # line of text wide).
  width <- if (labelled) max(nchar(as.character(rows$label))) * size * 0.55 else 0
  old <- graphics::par(mar = c(5.5, 2 + width, 5, 2) + 0.1)
  on.exit(graphics::par(old))
  span <- range(c(rows$low, rows$high, rows$x, null), finite = TRUE)
  defaults <- list(x = rows$x, y = y, type = "n", xlim = span, ylim = c(0.5, n + 0.5),
                   yaxt = "n", xlab = x_label, ylab = if (!labelled) sprintf("%d, sorted", n)
                   else "", main = title)
  do.call(graphics::plot, utils::modifyList(defaults, list(...)))
  graphics::abline(v = null, col = "grey50", lty = 2)
  colours <- forest_colours[as.character(rows$status)]
  graphics::segments(rows$low, y, rows$high, y, col = colours, lwd = if (labelled) 1.5 else 0.7)
  graphics::points(rows$x, y, pch = forest_shapes[as.character(rows$status)], col = colours,
                   cex = if (labelled) 1 else 0.4)
  if (labelled) {
    graphics::axis(2, at = y, labels = as.character(rows$label), las = 2, cex.axis = size,
                   tick = FALSE)
  }
  present <- forest_status_levels[forest_status_levels %in% rows$status]
  usr <- graphics::par("usr")
  graphics::legend(usr[1], usr[4], legend = present, pch = forest_shapes[present],
                   col = forest_colours[present], horiz = TRUE, bty = "n", xpd = TRUE,
                   yjust = 0, cex = 0.8)
  if (!is.null(subtitle)) graphics::mtext(subtitle, side = 1, line = 4, cex = 0.7, adj = 0)
  invisible()
}

# A benchmark screen's rows: each strategy's difference with the benchmark.
benchmark_forest_rows <- function(x) {
  settings <- attr(x, "settings")
  significant <- x$decision %in% c("first better", "second better")
  forest_rows(x$first, x$difference, x$conf_low, x$conf_high, significant,
              settings$null_difference %||% 0)
}

benchmark_forest_text <- function(x) {
  settings <- attr(x, "settings")
  list(title = sprintf("Sharpe ratio of each strategy minus %s's", settings$benchmark),
       x_label = sprintf("Sharpe ratio difference with %s", settings$benchmark),
       subtitle = sprintf("lines: 95%% intervals of each pair; red: significant at %g after %s",
                          settings$level, settings$adjust))
}

# The rows of a sharpe_ratios() result: significant where the interval
# excludes the null.
sharpe_ratio_forest_rows <- function(x) {
  null <- attr(x, "settings")$null
  significant <- x$conf_low > null | x$conf_high < null
  forest_rows(x$strategy, x$sharpe, x$conf_low, x$conf_high, significant, null)
}

sharpe_ratio_forest_text <- function(x) {
  settings <- attr(x, "settings")
  list(title = "Sharpe ratio of each strategy",
       x_label = if (is.null(settings$scale)) "Sharpe ratio per period" else
         sprintf("annualised Sharpe ratio (scale = %s)", format(settings$scale)),
       subtitle = sprintf("lines: %g%% intervals; red: the interval excludes %s",
                          100 * settings$conf_level, format(settings$null)))
}

#' Sharpe ratio of each strategy, with its interval
#'
#' Draws a [sharpe_ratios()] result as a forest plot: each strategy's
#' Sharpe ratio with its interval, sorted, the hypothesised value `null` as
#' a dashed line, in red the strategies whose interval excludes it. A
#' strategy without a result (its `message` says why) keeps its row, as a
#' cross on the null line. Beyond 80 strategies the rows are not labelled.
#' `ggplot2::autoplot()` draws the same picture with ggplot2.
#'
#' @param x,object A `"corvex_sharpe_ratios"` result of [sharpe_ratios()].
#' @param ... For `plot()`, graphical parameters passed to [plot()], which
#'   replace the defaults (`main`, `xlim`, ...); for `autoplot()`, not used.
#' @return `plot()` returns `x` invisibly; `autoplot()` a ggplot object.
#' @export
#' @examples
#' r <- diff(log(EuStockMarkets))
#' ratios <- sharpe_ratios(r, method = "hac", scale = 260)
#' plot(ratios)
#' if (requireNamespace("ggplot2", quietly = TRUE)) ggplot2::autoplot(ratios)
plot.corvex_sharpe_ratios <- function(x, ...) {
  text <- sharpe_ratio_forest_text(x)
  forest_base(sharpe_ratio_forest_rows(x), attr(x, "settings")$null, text$title,
              text$x_label, text$subtitle, ...)
  invisible(x)
}

#' @rdname plot.corvex_sharpe_ratios
#' @exportS3Method ggplot2::autoplot
# nolint start: object_name_linter. (methods of ggplot2::autoplot, not imported)
autoplot.corvex_sharpe_ratios <- function(object, ...) {
  # nolint end
  text <- sharpe_ratio_forest_text(object)
  forest_ggplot(sharpe_ratio_forest_rows(object), attr(object, "settings")$null, text$title,
                text$x_label, text$subtitle)
}
