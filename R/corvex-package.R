#' corvex: robust tests of Sharpe ratio differences
#'
#' Tests whether the Sharpe ratios of two strategies differ by a given
#' amount with a studentized circular block bootstrap (the observed
#' difference standardised by a prewhitened Parzen-kernel HAC standard
#' error), and chooses the bootstrap block size by simulation. All random
#' numbers come from R's generator, so results follow [set.seed()].
#'
#' The main functions are [sharpe_test()] and [calibrate_block_size()].
#'
#' @keywords internal
#' @useDynLib corvex
#' @importFrom Rcpp evalCpp
"_PACKAGE"
