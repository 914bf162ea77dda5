# The noise of a simulated fund's monthly returns, shared by the skill
# batteries (bench/skill-luck.R, bench/skill-null-pvalues.R).
# Unit-variance GARCH(1,1) noise of persistence 0.95 with t(5) shocks.
garch <- function(n, burn = 200) {
  omega <- 0.05
  alpha <- 0.1
  beta <- 0.85
  z <- rt(n + burn, 5) / sqrt(5 / 3)
  h <- numeric(n + burn)
  e <- numeric(n + burn)
  h[1] <- 1
  e[1] <- z[1]
  for (t in 2:(n + burn)) {
    h[t] <- omega + alpha * e[t - 1]^2 + beta * h[t - 1]
    e[t] <- sqrt(h[t]) * z[t]
  }
  e[-seq_len(burn)]
}
# Unit-variance noise of one fund: iid normal, or GARCH smoothed by an
# AR(1) of coefficient 0.3 (reported returns of illiquid holdings).
noise <- function(n, persistent) {
  if (!persistent) return(rnorm(n))
  e <- garch(n)
  u <- stats::filter(sqrt(1 - 0.3^2) * e, 0.3, method = "recursive")
  as.numeric(u)
}
