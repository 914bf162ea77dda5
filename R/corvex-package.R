#' corvex: robust tests of Sharpe ratio differences
#'
#' Tests whether the Sharpe ratios of two strategies differ by a given
#' amount with a studentized circular block bootstrap (the observed
#' difference standardised by a prewhitened Parzen-kernel HAC standard
#' error), and chooses the bootstrap block size by simulation. All random
#' numbers come from R's generator, so results follow [set.seed()].
#'
#' By task:
#' * One pair: [sharpe_test()] (the bootstrap or the HAC test, one-sided or
#'   two-sided, with an interval), with [plot()], `tidy()` and `glance()`
#'   methods.
#' * The block size: [calibrate_block_size()], with [plot()] and
#'   [as.data.frame()] methods.
#' * A universe of strategies: [sharpe_screen()] (every pair or each against
#'   a benchmark, pairwise adjustments or Romano and Wolf's stepdown), with
#'   [summary()], [plot()], `tidy()` and `glance()` methods.
#' * Threads: [corvex_threads()].
#'
#' @keywords internal
#' @useDynLib corvex
#' @importFrom Rcpp evalCpp
"_PACKAGE"
