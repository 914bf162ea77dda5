# The universes the best-of-many batteries simulate (bench/best-of-many.R,
# bench/spa-studentization.R): GARCH(1,1) volatility and one factor.
#   source(file.path("bench", "garch_universe.R"))

# N strategies with means `sr` (per-period Sharpe ratios), factor loading
# `rho`, volatility persistence `persistence` (0: independent over time).
simulate <- function(sr, T, rho = 0.5, persistence = 0.95, burn = 300L) {
  N <- length(sr)
  n <- T + burn
  f <- stats::rnorm(n)
  z <- rho * f + sqrt(1 - rho^2) * matrix(stats::rnorm(n * N), n, N)
  if (persistence > 0) {
    a <- 0.10
    b <- persistence - a
    h <- rep(1, N)
    e <- z
    for (t in 2:n) {
      h <- (1 - a - b) + a * e[t - 1, ]^2 + b * h
      e[t, ] <- sqrt(h) * z[t, ]
    }
    z <- e
  }
  r <- sweep(z[(burn + 1):n, , drop = FALSE], 2, sr, "+")
  colnames(r) <- sprintf("S%d", seq_len(N))
  r
}
