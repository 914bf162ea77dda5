# Plain-R computations of the statistics, written step by step from their
# definitions, for comparison with the compiled code.

# Standard deviation with the squared deviations summed in double precision,
# in index order (R's sum() would accumulate in extended precision).
sd_plain <- function(x) {
  m <- mean(x)
  ssq <- 0
  for (v in x) ssq <- ssq + (v - m)^2
  sqrt(ssq / (length(x) - 1))
}

sharpe_diff_plain <- function(r) {
  mean(r[, 1]) / sd_plain(r[, 1]) - mean(r[, 2]) / sd_plain(r[, 2])
}

parzen <- function(x) {
  a <- abs(x)
  if (is.na(a) || a > 1) 0 else if (a <= 0.5) 1 - 6 * x^2 + 6 * a^3 else 2 * (1 - a)^3
}

alpha_plain <- function(E) {
  num <- 0
  den <- 0
  for (i in seq_len(ncol(E))) {
    fit <- ar.ols(E[, i], aic = FALSE, order.max = 1L)
    rho <- drop(fit$ar)
    sigma <- sqrt(drop(fit$var.pred))
    num <- num + 4 * rho^2 * sigma^4 / (1 - rho)^8
    den <- den + sigma^4 / (1 - rho)^4
  }
  num / den
}

psi_plain <- function(E, moments = 4) {
  n <- nrow(E)
  S <- 2.6614 * (alpha_plain(E) * n)^0.2
  psi <- crossprod(E) / n
  j <- 1
  while (j < S) {
    G <- crossprod(E[(j + 1):n, , drop = FALSE], E[1:(n - j), , drop = FALSE]) / n
    psi <- psi + parzen(j / S) * (G + t(G))
    j <- j + 1
  }
  psi * n / (n - moments)
}

moments_plain <- function(r) {
  x1 <- r[, 1]
  x2 <- r[, 2]
  cbind(x1 - mean(x1), x2 - mean(x2), x1^2 - mean(x1^2), x2^2 - mean(x2^2))
}

gradient_plain <- function(x1, x2) {
  mu <- c(mean(x1), mean(x2))
  ga <- c(mean(x1^2), mean(x2^2))
  q <- ga - mu^2
  cc <- q * sqrt(q)
  c(ga[1] / cc[1], -ga[2] / cc[2], (mu[1] * -0.5) / cc[1], (mu[2] * 0.5) / cc[2])
}

# The pair's moments prewhitened: the first-order autoregression's
# residuals E and the recolouring D.
prewhitened_plain <- function(r, clamp = 0.97) {
  T <- nrow(r)
  V <- moments_plain(r)
  Y <- V[-1, , drop = FALSE]
  L <- V[-T, , drop = FALSE]
  A <- t(sapply(1:4, function(i) lm.fit(L, Y[, i])$coefficients))
  s <- svd(A)
  As <- s$u %*% diag(pmin(s$d, clamp)) %*% t(s$v)
  list(E = Y - L %*% t(As), D = solve(diag(4) - As))
}

se_plain <- function(r, clamp = 0.97) {
  w <- prewhitened_plain(r, clamp)
  g <- gradient_plain(r[, 1], r[, 2])
  sqrt(drop(t(g) %*% w$D %*% psi_plain(w$E) %*% t(w$D) %*% g) / nrow(r))
}

# The automatic bandwidth of the pair's HAC standard error.
bandwidth_plain <- function(r) {
  E <- prewhitened_plain(r)$E
  2.6614 * (alpha_plain(E) * nrow(E))^0.2
}

# The signed statistic of every resample replayed with runif (NaN where no
# complete block fits); every sum in the order the library forms it.
statistics_plain <- function(r, b, M) {
  T <- nrow(r)
  l <- T %/% b
  d0 <- sharpe_diff_plain(r)
  distances <- rep(NaN, M)
  for (m in seq_len(M)) {
    if (l == 0) next
    starts <- floor(T * runif(l))
    idx <- as.vector(sapply(starts, function(s) (s + 0:(b - 1)) %% T + 1))
    X <- r[idx, 1:2, drop = FALSE]
    d_star <- sharpe_diff_plain(X)
    x1 <- X[, 1]
    x2 <- X[, 2]
    g <- gradient_plain(x1, x2)
    V <- cbind(x1 - mean(x1), x2 - mean(x2), x1 * x1 - mean(x1 * x1), x2 * x2 - mean(x2 * x2))
    psi <- matrix(0, 4, 4)
    for (j in seq_len(l)) {
      z <- b^0.5 * apply(V[(j - 1) * b + 1:b, , drop = FALSE], 2, mean)
      psi <- psi + outer(z, z)
    }
    psi <- psi / l
    q <- 0
    for (col in 1:4) {
      w <- psi[1, col] * g[1] + psi[2, col] * g[2] + psi[3, col] * g[3] + psi[4, col] * g[4]
      q <- q + w * g[col]
    }
    distances[m] <- (d_star - d0) / sqrt(q / T)
  }
  distances
}

# The bootstrap p-value replayed with runif, given the observed standard
# error: NaN without an observed statistic or without a single resample
# whose statistic is a number.
pvalue_plain <- function(r, b, M, null_diff, se) {
  s_obs <- abs(sharpe_diff_plain(r) - null_diff) / se
  t <- statistics_plain(r, b, M)
  if (M > 0 && (is.nan(s_obs) || !any(is.finite(t)))) return(NaN)
  (1 + sum(abs(t) >= s_obs, na.rm = TRUE)) / (M + 1)
}

# Replays of the resampling sequences with R's own generator.
cbb_reference <- function(n, b) {
  m <- n %/% b
  starts <- floor(n * runif(m)) + 1
  as.integer(unlist(lapply(starts, function(s) (s - 1 + 0:(b - 1)) %% n + 1)))
}

sb_reference <- function(n, mean_length, len) {
  out <- integer(0)
  p <- 1 / mean_length
  while (length(out) < len) {
    s <- floor(n * runif(1)) + 1
    L <- 1 + rpois(1, rexp(1) * ((1 - p) / p))
    out <- c(out, (s - 1 + 0:(L - 1)) %% n + 1L)
  }
  as.integer(out[seq_len(len)])
}


# The calibration replayed in plain R; the standard error of each pseudo
# series comes from the library (it is checked on its own elsewhere).
calibrate_plain <- function(r, sizes, level, M, P, mean_length, burn) {
  T <- nrow(r)
  N <- T + burn
  delta <- sharpe_diff_plain(r)
  X <- cbind(1, r[-T, 1], r[-T, 2])
  f1 <- lm.fit(X, r[-1, 1])
  f2 <- lm.fit(X, r[-1, 2])
  B <- cbind(f1$coefficients, f2$coefficients)
  E <- cbind(f1$residuals, f2$residuals)
  Y <- matrix(0, N, 2)
  Y[1, ] <- r[1, 1:2]
  counts <- numeric(length(sizes))
  for (i in seq_len(P)) {
    s <- sb_reference(T - 1, mean_length, N - 1)
    for (t in 2:N) {
      u <- E[s[t - 1], ]
      Y[t, 1] <- ((B[2, 1] * Y[t - 1, 1] + B[1, 1]) + B[3, 1] * Y[t - 1, 2]) + u[1]
      Y[t, 2] <- ((B[2, 2] * Y[t - 1, 1] + B[1, 2]) + B[3, 2] * Y[t - 1, 2]) + u[2]
    }
    pseudo <- Y[(burn + 1):N, ]
    if (!all(is.finite(pseudo))) {
      for (k in seq_along(sizes)) runif(M * (T %/% sizes[k]))
      next
    }
    se <- internal("t_computeSeParzenPw", pseudo)
    for (k in seq_along(sizes)) {
      p <- pvalue_plain(pseudo, sizes[k], M, delta, se)
      if (isTRUE(level >= p)) counts[k] <- counts[k] + 1
    }
  }
  rates <- counts / P
  list(
    Empirical.Rejection.Probs = rbind(as.double(sizes), rates, deparse.level = 0),
    b.optimal = as.integer(sizes[order(abs(rates - level))[1]])
  )
}

# One strategy's Sharpe ratio: its two moment series, the gradient of
# mu / sqrt(gamma - mu^2) in (mu, gamma), the prewhitened standard error
# (small-sample factor for two moments) and the resample statistics.
sharpe_plain <- function(x) mean(x) / sd_plain(x)

gradient_one_plain <- function(x) {
  mu <- mean(x)
  ga <- mean(x^2)
  q <- ga - mu^2
  c(ga / (q * sqrt(q)), (mu * -0.5) / (q * sqrt(q)))
}

se_one_plain <- function(x, clamp = 0.97) {
  T <- length(x)
  V <- cbind(x - mean(x), x^2 - mean(x^2))
  Y <- V[-1, , drop = FALSE]
  L <- V[-T, , drop = FALSE]
  A <- t(sapply(1:2, function(i) lm.fit(L, Y[, i])$coefficients))
  s <- svd(A)
  As <- s$u %*% diag(pmin(s$d, clamp)) %*% t(s$v)
  D <- solve(diag(2) - As)
  E <- Y - L %*% t(As)
  g <- gradient_one_plain(x)
  sqrt(drop(t(g) %*% D %*% psi_plain(E, moments = 2) %*% t(D) %*% g) / T)
}

statistics_one_plain <- function(x, b, M) {
  T <- length(x)
  l <- T %/% b
  r0 <- sharpe_plain(x)
  out <- rep(NaN, M)
  for (m in seq_len(M)) {
    if (l == 0) next
    starts <- floor(T * runif(l))
    idx <- as.vector(sapply(starts, function(s) (s + 0:(b - 1)) %% T + 1))
    z <- x[idx]
    g <- gradient_one_plain(z)
    V <- cbind(z - mean(z), z * z - mean(z * z))
    psi <- matrix(0, 2, 2)
    for (j in seq_len(l)) {
      m_j <- b^0.5 * apply(V[(j - 1) * b + 1:b, , drop = FALSE], 2, mean)
      psi <- psi + outer(m_j, m_j)
    }
    psi <- psi / l
    q <- (psi[1, 1] * g[1] + psi[2, 1] * g[2]) * g[1] + (psi[1, 2] * g[1] + psi[2, 2] * g[2]) * g[2]
    out[m] <- (sharpe_plain(z) - r0) / sqrt(q / T)
  }
  out
}

# One strategy's calibration replayed in plain R: an AR(1) with intercept,
# pseudo series from stationary-bootstrap residuals, the test of each at
# its observed Sharpe ratio; each pseudo series' standard error from the
# library (checked against se_one_plain on its own).
calibrate_one_plain <- function(x, sizes, level, M, P, mean_length, burn) {
  T <- length(x)
  N <- T + burn
  fit <- lm.fit(cbind(1, x[-T]), x[-1])
  a <- fit$coefficients[[1]]
  b <- fit$coefficients[[2]]
  y <- numeric(N)
  y[1] <- x[1]
  r0 <- sharpe_plain(x)
  counts <- numeric(length(sizes))
  for (i in seq_len(P)) {
    s <- sb_reference(T - 1, mean_length, N - 1)
    for (t in 2:N) y[t] <- (b * y[t - 1] + a) + fit$residuals[s[t - 1]]
    pseudo <- y[(burn + 1):N]
    se <- .Call("corvex_sharpeRatioTest", matrix(pseudo), 1L, 0L, 0, 0L, 0L, FALSE, 1L,
      PACKAGE = "corvex")$std.error
    for (k in seq_along(sizes)) {
      t_star <- statistics_one_plain(pseudo, sizes[k], M)
      observed <- abs(sharpe_plain(pseudo) - r0) / se
      p <- (1 + sum(abs(t_star) >= observed, na.rm = TRUE)) / (M + 1)
      if (level >= p) counts[k] <- counts[k] + 1
    }
  }
  counts
}

# The persistence computed plainly: the returns' deviations from a
# first-order autoregression (its coefficient the lag-one autocorrelation),
# and the sum of the first `lags` autocorrelations of their squared deviations
# from their mean, by stats::acf.
plain_persistence <- function(x, lags) {
  y <- x - mean(x)
  n <- length(y)
  phi <- stats::acf(y, lag.max = 1, plot = FALSE)$acf[2]
  e <- c(y[1], y[-1] - phi * y[-n])
  sum(stats::acf((e - mean(e))^2, lag.max = lags, plot = FALSE)$acf[-1])
}
