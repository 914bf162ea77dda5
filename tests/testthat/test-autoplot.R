# ggplot2 pictures: each layer carries the data it shows, checked by its
# data (not by pixels) against the result it draws.
skip_if_not_installed("ggplot2")

layer_geoms <- function(p) vapply(p$layers, function(l) class(l$geom)[1], character(1))
layer_of <- function(p, geom) p$layers[[match(geom, layer_geoms(p))]]

test_that("a test's picture shows its resamples, the extreme ones and the observed statistic", {
  r <- eu_returns(1:400)
  set.seed(90)
  test <- sharpe_test(r, block_size = 4, resamples = 999)
  p <- ggplot2::autoplot(test)
  expect_s3_class(p, "ggplot")
  expect_identical(p$data$statistic, test$statistics[is.finite(test$statistics)])
  # The red bars are the resamples that make up the p-value.
  extreme <- p$data$extreme == "as extreme as observed"
  expect_identical((1 + sum(extreme)) / 1000, test$p.value)
  lines <- layer_of(p, "GeomVline")$data
  expect_identical(lines$statistic, c(1, -1) * unname(test$statistic))
  # One density over both colours: the bars' areas sum to one, and each
  # bar's height is its share of all resamples (a colour's own density
  # would draw its few extreme resamples as tall as the whole).
  bars <- ggplot2::layer_data(p, 1)
  area <- (bars$ymax - bars$ymin) * (bars$xmax - bars$xmin)
  expect_equal(sum(area), 1)
  expect_equal(area, bars$count / sum(bars$count))
  # One-sided: the extreme side only, and no mirrored line.
  set.seed(90)
  greater <- sharpe_test(r, block_size = 4, resamples = 999, alternative = "greater")
  p <- ggplot2::autoplot(greater)
  expect_identical(p$data$extreme == "as extreme as observed",
    p$data$statistic >= unname(greater$statistic))
  expect_identical(layer_of(p, "GeomVline")$data$line, "observed")
  # The HAC test: the normal density, its tails beyond the observed value.
  hac <- sharpe_test(r, method = "hac")
  p <- ggplot2::autoplot(hac)
  tails <- layer_of(p, "GeomArea")$data
  expect_true(all(abs(tails$statistic) >= abs(unname(hac$statistic))))
  expect_equal(tails$density, stats::dnorm(tails$statistic))
  expect_error(ggplot2::autoplot(sharpe_test(r, block_size = 4, resamples = 99,
    keep = FALSE)), "keep = TRUE")
})

test_that("a calibration's picture shows each rate with two standard errors and the level", {
  set.seed(91)
  cal <- suppressWarnings(calibrate_block_size(eu_returns(1:200), block_sizes = c(1, 4),
    resamples = 39, pseudo_series = 20, progress = FALSE))
  p <- ggplot2::autoplot(cal)
  expect_identical(p$data$rejection_rate, cal$rates$rejection_rate)
  expect_identical(p$data$high - p$data$rejection_rate,
    pmin(1, cal$rates$rejection_rate + 2 * cal$rates$std_error) - cal$rates$rejection_rate)
  expect_identical(p$data$chosen == "chosen", cal$rates$block_size == cal$block_size)
  expect_identical(layer_of(p, "GeomHline")$data$yintercept, cal$level)
})

test_that("a screen's heatmap holds every pair both ways and marks the significant ones", {
  set.seed(92)
  x <- sapply(1:6, function(i) rnorm(300, 0.006 * (i - 1), 0.02))
  colnames(x) <- paste0("S", 1:6)
  set.seed(93)
  s <- suppressMessages(sharpe_screen(x, block_size = 4, resamples = 999))
  p <- ggplot2::autoplot(s)
  cells <- p$data
  expect_identical(nrow(cells), 2L * nrow(s))
  for (k in seq_len(nrow(s))) {
    forward <- cells$difference[cells$row == s$first[k] & cells$column == s$second[k]]
    back <- cells$difference[cells$row == s$second[k] & cells$column == s$first[k]]
    expect_identical(c(forward, back), c(s$difference[k], -s$difference[k]))
  }
  dots <- layer_of(p, "GeomPoint")$data
  significant <- s$decision %in% c("first better", "second better")
  expect_gt(sum(significant), 0)
  expect_identical(nrow(dots), 2L * sum(significant))
  # Each strategy's Sharpe ratio, ordered.
  ratios <- ggplot2::autoplot(s, type = "sharpe")$data
  expect_setequal(as.character(ratios$strategy), colnames(x))
  expect_equal(ratios$sharpe, unname(colMeans(x) / apply(x, 2, sd))[match(ratios$strategy,
    colnames(x))])
  expect_identical(levels(ratios$strategy), as.character(ratios$strategy)[order(ratios$sharpe)])
  expect_error(ggplot2::autoplot(s, type = "bars"), "`type` must be one of")
})

# Five funds: F2 a linear function of F1 (their pair fails), C constant
# (every pair of it fails).
failed_universe <- function() {
  set.seed(94)
  x <- sapply(1:4, function(i) rnorm(300, 0.004 * i, 0.02))
  colnames(x) <- paste0("F", 1:4)
  x[, 2] <- 2 * x[, 1] + 0.001
  cbind(x, C = 0)
}

test_that("a pair without a result keeps its place in every picture of a screen", {
  x <- failed_universe()
  s <- suppressMessages(sharpe_screen(x, method = "hac"))
  failed <- is.na(s$difference)
  expect_identical(sum(failed), 5L)
  p <- ggplot2::autoplot(s)
  # Every pair both ways, the failed ones crossed on grey, not the fill of zero.
  expect_identical(nrow(p$data), 2L * nrow(s))
  crosses <- p$layers[[3]]$data
  expect_identical(nrow(crosses), 2L * sum(failed))
  expect_setequal(paste(crosses$row, crosses$column),
    c(paste(s$first[failed], s$second[failed]), paste(s$second[failed], s$first[failed])))
  expect_identical(ggplot2::layer_data(p, 3)$shape[1], 4)
  fill <- ggplot2::layer_data(p, 1)$fill
  zero <- ggplot2::ggplot_build(p)$plot$scales$get_scales("fill")$map(0)
  expect_true(all(fill[is.na(p$data$difference)] != zero))
  # Each strategy's Sharpe ratio, from a pair that has it; C kept, as a cross.
  ratios <- ggplot2::autoplot(s, type = "sharpe")$data
  expect_setequal(as.character(ratios$strategy), colnames(x))
  measured <- colnames(x)[1:4]
  expect_equal(ratios$sharpe[match(measured, ratios$strategy)],
    unname(colMeans(x[, 1:4]) / apply(x[, 1:4], 2, sd)))
  expect_identical(as.character(ratios$status[ratios$strategy == "C"]), "no result")
  expect_identical(levels(ratios$strategy)[1], "C")
  # The base heatmap draws the same screen without a warning, and so do
  # both when no pair has a result.
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_no_warning(plot(s))
  none <- suppressMessages(sharpe_screen(cbind(A = 0, B = 0, C = x[, 1]), method = "hac"))
  expect_true(all(is.na(none$difference)))
  expect_no_warning(plot(none))
  expect_no_warning(p <- ggplot2::ggplot_build(ggplot2::autoplot(none)))
  expect_identical(nrow(p$data[[3]]), 6L)
})

test_that("a screen against a benchmark is a sorted forest plot of its differences", {
  x <- failed_universe()
  b <- suppressMessages(sharpe_screen(x, benchmark = "F3", method = "hac"))
  p <- ggplot2::autoplot(b)
  rows <- p$data
  # Bottom to top: the strategy without a result, then by difference.
  expect_identical(levels(rows$label), c("C", b$first[!is.na(b$difference)][
    order(b$difference[!is.na(b$difference)])]))
  expect_identical(ggplot2::layer_scales(p)$y$get_limits(), levels(rows$label))
  k <- match(as.character(rows$label), b$first)
  expect_identical(rows$estimate, b$difference[k])
  expect_identical(rows$low, b$conf_low[k])
  expect_identical(rows$high, b$conf_high[k])
  expect_identical(as.character(rows$status), ifelse(is.na(b$difference[k]), "no result",
    ifelse(b$p_adjusted[k] <= 0.05, "significant", "not significant")))
  expect_identical(rows$x[rows$label == "C"], 0)
  expect_identical(layer_of(p, "GeomVline")$data$xintercept, 0)
  expect_error(ggplot2::autoplot(b, type = "heatmap"), "its picture is `type = \"forest\"`")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_no_warning(plot(b))
  # Beyond 80 strategies the rows are no longer labelled, and none is dropped.
  set.seed(95)
  many <- matrix(rnorm(200 * 81, 0, 0.01), 200, dimnames = list(NULL, sprintf("S%02d", 1:81)))
  big <- suppressMessages(sharpe_screen(cbind(many, B = rnorm(200, 0, 0.01)), benchmark = "B",
    method = "hac"))
  p <- ggplot2::autoplot(big)
  expect_identical(nrow(p$data), 81L)
  expect_s3_class(p$theme$axis.text.y, "element_blank")
  expect_identical(ggplot2::autoplot(b)$theme$axis.text.y$size, 9)
})

test_that("a sharpe_ratios() result is a forest plot around its null", {
  x <- failed_universe()
  sr <- without_announcements(sharpe_ratios(x, method = "hac", null_difference = 0.3))
  p <- ggplot2::autoplot(sr)
  rows <- p$data
  k <- match(as.character(rows$label), sr$strategy)
  expect_identical(rows$estimate, sr$sharpe[k])
  expect_identical(c(rows$low, rows$high), c(sr$conf_low[k], sr$conf_high[k]))
  # Significant exactly where the normal interval on the HAC standard error
  # excludes 0.3.
  z <- stats::qnorm(0.975)
  excludes <- sr$sharpe[k] - z * sr$std_error[k] > 0.3 | sr$sharpe[k] + z * sr$std_error[k] < 0.3
  expect_identical(as.character(rows$status), ifelse(is.na(sr$sharpe[k]), "no result",
    ifelse(excludes, "significant", "not significant")))
  expect_true(any(excludes, na.rm = TRUE) && !all(excludes, na.rm = TRUE))
  expect_identical(levels(rows$label), c("C", sr$strategy[1:4][order(sr$sharpe[1:4])]))
  expect_identical(layer_of(p, "GeomVline")$data$xintercept, 0.3)
  expect_identical(rows$x[rows$label == "C"], 0.3)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_no_warning(plot(sr))
  expect_no_warning(plot(without_announcements(sharpe_ratios(x[, 1, drop = FALSE],
    method = "hac"))))
})
