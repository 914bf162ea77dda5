# What the scripts on the SPA's studentization share (spa-studentization.R,
# spa-recentred-mapping.R): the joint resamples of a data set, a pair's HAC
# bandwidth, and the map of the resampled statistics onto a t of nu.
source(file.path("bench", "parzen.R"))

# A pair's HAC bandwidth, recomputed in plain R
# along src/hac.cpp: moment series, first-order autoregression without
# intercept, singular values bounded at 0.97, residuals, Andrews' AR(1)
# constant over the four residual columns, S = 2.6614 (alpha (T - 1))^(1/5).
# The AR(1) fits are ar.ols(order.max = 1)'s in closed form (demeaned
# series, slope with intercept, residual variance over n - 1). Returns the
# bandwidth and the HAC standard error rebuilt from it, the latter to check
# the reconstruction against the package's.
hac_bandwidth <- function(x1, x2) {
  n_periods <- length(x1)
  mu <- c(mean(x1), mean(x2))
  ga <- c(mean(x1^2), mean(x2^2))
  V <- cbind(x1 - mu[1], x2 - mu[2], x1^2 - ga[1], x2^2 - ga[2])
  X <- V[-n_periods, , drop = FALSE]
  Y <- V[-1, , drop = FALSE]
  A <- t(qr.solve(X, Y))
  s <- svd(A)
  a_star <- s$u %*% diag(pmin(pmax(s$d, -0.97), 0.97)) %*% t(s$v)
  D <- solve(diag(4) - a_star)
  E <- Y - X %*% t(a_star)
  rows <- n_periods - 1
  e_centred <- sweep(E, 2, colMeans(E))
  y <- e_centred[-1, , drop = FALSE]
  z <- e_centred[-rows, , drop = FALSE]
  yc <- sweep(y, 2, colMeans(y))
  zc <- sweep(z, 2, colMeans(z))
  rho <- colSums(yc * zc) / colSums(zc^2)
  sigma2 <- colSums((yc - sweep(zc, 2, rho, "*"))^2) / (rows - 1)
  alpha <- sum(4 * rho^2 * sigma2^2 / (1 - rho)^8) / sum(sigma2^2 / (1 - rho)^4)
  S <- 2.6614 * (alpha * rows)^0.2
  psi <- long_run(E, S) * rows / (rows - 4)
  q <- ga - mu^2
  g <- c(ga[1] / q[1]^1.5, -ga[2] / q[2]^1.5, -0.5 * mu[1] / q[1]^1.5, 0.5 * mu[2] / q[2]^1.5)
  c(bandwidth = S, se = sqrt(drop(t(g) %*% (D %*% psi %*% t(D)) %*% g) / n_periods))
}
# A resampled statistic x (K - 1 degrees of freedom after the factor)
# mapped onto a t of nu: qt(pt(x, K - 1), nu), written through the upper
# tail so that large positive values keep their precision.
to_t <- function(x, K, nu) -stats::qt(stats::pt(-x * sqrt((K - 1) / K), K - 1), nu)

# The stepdown's joint resamples of the returns `r` against their first
# column, one-sided, block size round(T^(1/3)), with every pair's
# statistics kept; and the block size and the number of whole blocks.
spa_joint <- function(r, resamples) {
  b <- as.integer(round(nrow(r)^(1 / 3)))
  u <- corvex:::strategy_universe(r, "S1")
  joint <- suppressMessages(suppressWarnings(corvex:::screen_stepdown(
    u, u$pairs, b, resamples, 0, "greater", NULL, "error", TRUE, 1L, keep = TRUE,
    work = "the test"
  )))
  list(joint = joint, universe = u, block_size = b, blocks = nrow(r) %/% b)
}
