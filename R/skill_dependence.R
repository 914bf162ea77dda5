# How funds that move together widen the shares' standard errors.
#
# The shares count funds by where their statistics fall: above lambda
# (|Z| < c, c = qnorm(1 - lambda / 2)), significant above (Z >= c) or below
# (Z <= -c), selected at a level. For funds at the null, whose statistics
# are standard normal and correlated by rho, two such indicators f(Z1) and
# g(Z2) covary by sum over n >= 1 of f_n g_n rho^n / n!, with f_n = E[f(Z)
# He_n(Z)] (Mehler's expansion of the bivariate normal density; He the
# probabilists' Hermite polynomials); for the indicator of an interval
# (a, b), f_n = He_{n-1}(a) phi(a) - He_{n-1}(b) phi(b). Summed over the
# pairs of funds, these covariances add to the multinomial ones of
# independent funds in the delta method. The sums over pairs of rho^n do
# not depend on the indicators, so a table keeps them and the shares read
# them at the lambda and levels they choose. The correlations are
# estimated, and the noise in their squares is taken out of the second
# term of the expansion.

# The powers n = 1 .. dependence_terms of the expansion: enough that it
# comes within a small fraction of the covariances even for funds
# correlated by 0.95.
dependence_terms <- 80L

# The funds whose pairs with every other fund are read at a time.
dependence_columns <- 256L

# f_n / sqrt(n!) for n = 1 .. dependence_terms, of the indicator of Z in
# the union of the intervals (rows of `limits`, lower and upper, infinite
# allowed). With h_k = He_k / sqrt(k!) (h_{k+1} = (x h_k - sqrt(k)
# h_{k-1}) / sqrt(k + 1)), He_{n-1}(x) phi(x) / sqrt(n!) is h_{n-1}(x)
# phi(x) / sqrt(n), and neither the polynomial nor the factorial overflows.
indicator_coefficients <- function(limits) {
  limits <- matrix(limits, ncol = 2)
  edge <- function(x) {
    if (!is.finite(x)) return(numeric(dependence_terms))
    h <- numeric(dependence_terms)
    h[1] <- 1
    if (dependence_terms > 1) h[2] <- x
    for (k in seq_len(dependence_terms - 2)) {
      h[k + 2] <- (x * h[k + 1] - sqrt(k) * h[k]) / sqrt(k + 1)
    }
    h * stats::dnorm(x) / sqrt(seq_len(dependence_terms))
  }
  total <- numeric(dependence_terms)
  for (r in seq_len(nrow(limits))) total <- total + edge(limits[r, 1]) - edge(limits[r, 2])
  total
}

# The covariance of the indicators of intervals `f` and `g` (limits as
# indicator_coefficients() takes them) for two standard normals
# correlated by each of `rho`.
null_indicator_covariance <- function(rho, f, g) {
  a <- indicator_coefficients(f) * indicator_coefficients(g)
  vapply(rho, function(r) sum(a * r^seq_len(dependence_terms)), numeric(1))
}

# What a table keeps of its funds' dependence: for the funds with a
# p-value (`kept`, by name), the sums over ordered pairs of distinct funds
# of rho^n, rho the correlation of their estimates (each fund's Sharpe
# ratio, or its difference from the benchmark's) from the influence
# series of the estimates over the periods each fund reports, and the same
# sum of the variances of the estimated rho^2. NULL when fewer than two
# funds have a p-value.
estimate_dependence <- function(returns, names, benchmark, kept) {
  names <- names[kept]
  if (length(names) < 2) return(NULL)
  influence <- function(x) {
    ok <- is.finite(x)
    z <- (x - mean(x[ok])) / stats::sd(x[ok])
    sharpe <- mean(x[ok]) / stats::sd(x[ok])
    z - sharpe / 2 * (z^2 - 1)
  }
  psi <- vapply(names, function(name) influence(returns[, name]), numeric(nrow(returns)))
  if (!is.null(benchmark)) psi <- psi - influence(returns[, benchmark])
  # Each estimate's influence standardised over the periods its test used;
  # zero elsewhere, so that the cross products count the common periods
  # and two funds that overlap little correlate little.
  present <- is.finite(psi)
  standard <- apply(psi, 2, function(v) {
    ok <- is.finite(v)
    v <- (v - mean(v[ok])) / sqrt(mean((v[ok] - mean(v[ok]))^2))
    v[!ok] <- 0
    v
  })
  periods <- colSums(present)
  present <- present + 0
  power_sums <- numeric(dependence_terms)
  noise_sum <- 0
  # A stretch of columns at a time, each against the funds before it: the
  # pairs of a universe of thousands of funds never sit in memory at once.
  for (from in seq(1L, length(names), by = dependence_columns)) {
    columns <- from:min(length(names), from + dependence_columns - 1L)
    product <- outer(periods, periods[columns])
    rho <- crossprod(standard, standard[, columns, drop = FALSE]) / sqrt(product)
    # The variance of each estimated correlation, (1 - rho^2)^2 times the
    # common periods over the product of the two funds' periods: the
    # square of the estimate exceeds the true one by as much on average,
    # which over the many pairs of a large universe would read independent
    # funds as dependent.
    noise <- crossprod(present, present[, columns, drop = FALSE]) / product
    earlier <- outer(seq_along(names), columns, "<") & is.finite(rho)
    r <- pmax(-1, pmin(1, rho[earlier]))
    noise_sum <- noise_sum + 2 * sum((1 - r^2)^2 * noise[earlier])
    power <- r
    for (k in seq_len(dependence_terms)) {
      power_sums[k] <- power_sums[k] + 2 * sum(power)
      power <- power * r
    }
  }
  list(strategies = names, power_sums = power_sums, noise_sum = noise_sum)
}

# The sum over ordered pairs of distinct funds of the covariances of the
# indicators in `indicators` (a list of interval limits), as a matrix; NULL
# when nothing is known of the funds' dependence (numeric p-values, a
# screen, or a table whose rows have been taken apart).
pairs_covariance <- function(dependence, names, indicators) {
  if (is.null(dependence) || !identical(dependence$strategies, names)) return(NULL)
  coefficients <- lapply(indicators, indicator_coefficients)
  k <- length(indicators)
  out <- matrix(0, k, k)
  for (i in seq_len(k)) {
    for (j in seq_len(k)) {
      a <- coefficients[[i]] * coefficients[[j]]
      out[i, j] <- sum(a * dependence$power_sums) - a[2] * dependence$noise_sum
    }
  }
  out
}

# The variance of the common shift of the funds' statistics at the null:
# the mean correlation of their estimates over the pairs. NULL when nothing
# is known of the funds' dependence (as pairs_covariance()).
common_shift_variance <- function(dependence, names) {
  if (is.null(dependence) || !identical(dependence$strategies, names)) return(NULL)
  n <- length(names)
  dependence$power_sums[1] / (n * (n - 1))
}

# The intervals of a null fund's statistic Z in which its two-sided
# p-value lies above lambda, and in which it is significant at lambda
# above and below the null.
share_indicators <- function(lambda) {
  c <- stats::qnorm(1 - lambda / 2)
  list(middle = c(-c, c), above = c(c, Inf), below = c(-Inf, -c))
}

# The intervals in which a fund's p-value of `alternative` is at most
# `level`.
selection_indicator <- function(level, alternative) {
  switch(alternative,
    greater = c(stats::qnorm(1 - level), Inf),
    less = c(-Inf, -stats::qnorm(1 - level)),
    rbind(c(-Inf, -stats::qnorm(1 - level / 2)), c(stats::qnorm(1 - level / 2), Inf))
  )
}
