# The Parzen kernel, and the long-run covariance of the columns of `V` it
# weights at bandwidth `S` (the lagged cross products summed while the lag
# is below S, as src/hac.cpp sums them), for the scripts that rebuild the
# library's standard error in plain R.
parzen <- function(x) {
  a <- abs(x)
  ifelse(a <= 0.5, 1 - 6 * x^2 + 6 * a^3, ifelse(a <= 1, 2 * (1 - a)^3, 0))
}
long_run <- function(V, S) {
  n <- nrow(V)
  psi <- crossprod(V) / n
  j <- 1
  while (j < S && j < n) {
    G <- crossprod(V[(j + 1):n, , drop = FALSE], V[1:(n - j), , drop = FALSE]) / n
    psi <- psi + parzen(j / S) * (G + t(G))
    j <- j + 1
  }
  psi
}
