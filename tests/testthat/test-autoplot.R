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
  # Against a benchmark: one column.
  set.seed(93)
  b <- suppressMessages(sharpe_screen(x, benchmark = "S1", block_size = 4, resamples = 99))
  expect_identical(levels(ggplot2::autoplot(b)$data$column), "S1")
  # Each strategy's Sharpe ratio, ordered.
  ratios <- ggplot2::autoplot(s, type = "sharpe")$data
  expect_setequal(as.character(ratios$strategy), colnames(x))
  expect_equal(ratios$sharpe, unname(colMeans(x) / apply(x, 2, sd))[match(ratios$strategy,
    colnames(x))])
  expect_identical(levels(ratios$strategy), as.character(ratios$strategy)[order(ratios$sharpe)])
  expect_error(ggplot2::autoplot(s, type = "bars"), "`type` must be one of")
})
