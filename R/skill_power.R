# What the funds away from the null add to Storey's share at the null.
#
# Storey's count of p-values above lambda holds the nulls and also every
# skilled or unskilled fund whose test missed it. With short histories and
# modest Sharpe ratios those are many, and since a weak test puts p-values
# near one at a fair fraction of a null's rate, no lambda keeps them out.
# Their share is read off a model of the funds' signed normal scores
# z = sign * qnorm(1 - p2 / 2): a mixture of a null component N(m, 1) and
# one component on each side, N(m + d_above, 1) and N(m - d_below, 1).
# - The null's scale is one, since the package's tests give funds at the
#   null uniform p-values; a free scale lets a narrower null and two near
#   alternatives mimic a universe with no skill at all, and read many of its
#   funds as skilled or unskilled (bench/results/skill-no-skill.md holds the
#   universes with none).
# - Its centre is estimated: a common factor moves every fund's score
#   together in one universe. Left free, though, the centre can settle on
#   the skilled funds and read the true nulls as an unskilled part at least
#   one standard error below them, which fits a universe whose nulls happen
#   to bunch as well as the truth does and puts most funds away from the
#   null. Where the funds' dependence is known, the centre is kept within
#   four standard deviations of the common shift their correlations allow
#   (the mean correlation of the estimates is the shift's variance for
#   funds at the null), a standard deviation taken as at least 0.1: a
#   universe of independent funds keeps its null near zero, and a factor
#   leaves it as free as the factor's spread.
# - The alternatives lie at least one standard error from the null. Nearer,
#   they are the null to every test and the mixture cannot tell their share
#   from the null's; such funds are counted at the null.
# - Scores beyond the 1% two-sided critical values are censored: bootstrap
#   p-values stop at 1 / (resamples + 1), and the tails are where a normal
#   law of the alternatives is least to be trusted.
# The mixture's own share at the null is not used: from a few hundred funds
# it spreads several times as far as Storey's. Only its estimate of the
# alternatives' mass between the lambda critical values enters, which is
# what Storey's count needs taken out. bench/skill-null-share.R and
# bench/skill-luck.R measure both.

# Fewer funds than this leave the mixture unidentified; the shares are then
# Storey's as they stand.
power_correction_min_funds <- 50L

# The two-sided critical value beyond which scores are censored.
power_censor_at <- stats::qnorm(1 - 0.01 / 2)

# How far the null's centre may move: this many standard deviations of the
# common shift, a standard deviation taken as at least the floor.
power_centre_sds <- 4
power_centre_floor <- 0.1

# The bound on the null's centre given the variance of the funds' common
# shift (NULL when their dependence is unknown: the centre is then free).
power_centre_limit <- function(shift_variance) {
  if (is.null(shift_variance)) return(Inf)
  power_centre_sds * sqrt(max(0, shift_variance) + power_centre_floor^2)
}

# The mixture's parts from its unconstrained parameters: the shares by
# their log odds against the share below, the null's centre (within
# `limit` of zero through a hyperbolic tangent when the limit is finite),
# the log of each alternative's distance from it beyond one.
power_parts <- function(theta, limit = Inf) {
  w <- exp(c(theta[1], theta[2], 0))
  centre <- if (is.finite(limit)) limit * tanh(theta[3]) else theta[3]
  list(share = w / sum(w), centre = centre + c(0, 1 + exp(theta[4]), -1 - exp(theta[5])),
       scale = 1)
}

# Each fund's density under each part of the mixture at `theta` (funds by
# rows; null, above, below by columns), censored beyond the cut.
power_densities <- function(theta, z, limit = Inf) {
  m <- power_parts(theta, limit)
  cut <- power_censor_at
  above <- z >= cut
  below <- z <= -cut
  middle <- !above & !below
  density <- matrix(0, length(z), 3)
  for (k in 1:3) {
    density[middle, k] <- stats::dnorm(z[middle], m$centre[k], m$scale)
    density[above, k] <- stats::pnorm(cut, m$centre[k], m$scale, lower.tail = FALSE)
    density[below, k] <- stats::pnorm(-cut, m$centre[k], m$scale)
  }
  density
}

# Each fund's log likelihood under the mixture at `theta`.
power_log_likelihoods <- function(theta, z, limit = Inf) {
  density <- power_densities(theta, z, limit)
  log(pmax(drop(density %*% power_parts(theta, limit)$share), .Machine$double.xmin))
}

# Each fund's chance of being of each kind given its score: null, above,
# below by columns.
power_kinds <- function(theta, z, limit = Inf) {
  weighted <- sweep(power_densities(theta, z, limit), 2, power_parts(theta, limit)$share, "*")
  weighted / pmax(rowSums(weighted), .Machine$double.xmin)
}

# The part of the covariance of the per-fund influences `phi` (funds by
# rows, mean zero) that comes from which kind each fund is (`kinds` as
# power_kinds() gives them): the kinds' shares times the outer products of
# their mean influences. The spread of a universe's own shares about their
# estimate leaves it out, since the kinds of its funds are what the shares
# count.
between_kinds <- function(phi, kinds) {
  phi <- as.matrix(phi)
  weight <- colSums(kinds)
  out <- matrix(0, ncol(phi), ncol(phi))
  for (k in which(weight > 0)) {
    mu <- colSums(kinds[, k] * phi) / weight[k]
    out <- out + weight[k] / nrow(phi) * tcrossprod(mu)
  }
  out
}

# The maximum likelihood fit from a fixed grid of starts (null share 0.5,
# 0.7 and 0.9; alternatives 1.5, 2 and 3 from the null), so the fit depends
# on the scores alone and draws nothing.
power_fit <- function(z, limit = Inf) {
  loss <- function(theta) -sum(power_log_likelihoods(theta, z, limit))
  best <- NULL
  for (zero in c(0.5, 0.7, 0.9)) {
    for (beyond in c(0.5, 1, 2)) {
      start <- c(log(2 * zero / (1 - zero)), 0, 0, log(beyond), log(beyond))
      fit <- stats::optim(start, loss, method = "BFGS",
                          control = list(maxit = 500, reltol = 1e-12))
      if (is.null(best) || fit$value < best$value) best <- fit
    }
  }
  best$par
}

# The alternatives' shares of funds whose scores lie between the lambda
# critical values (two-sided p-value above lambda): above, then below.
power_missed <- function(theta, lambda, limit = Inf) {
  m <- power_parts(theta, limit)
  c <- stats::qnorm(1 - lambda / 2)
  inside <- stats::pnorm(c, m$centre[2:3], m$scale) - stats::pnorm(-c, m$centre[2:3], m$scale)
  m$share[2:3] * inside
}

# The missed shares at lambda and each fund's influence on them (mean
# form: the missed shares move by the average of the rows), by the
# sandwich: the fit's parameters move by the inverse Hessian times each
# fund's score, and the missed shares with them. Also the fitted null's
# centre and each fund's chances of being of each kind. `limit` bounds the
# null's centre (power_centre_limit()).
power_missed_shares <- function(z, lambda, limit = Inf) {
  theta <- power_fit(z, limit)
  size <- length(theta)
  step <- 1e-5
  nudge <- function(j) replace(numeric(size), j, step)
  scores <- vapply(seq_len(size), function(j) {
    (power_log_likelihoods(theta + nudge(j), z, limit) -
       power_log_likelihoods(theta - nudge(j), z, limit)) / (2 * step)
  }, numeric(length(z)))
  jacobian <- vapply(seq_len(size), function(j) {
    (power_missed(theta + nudge(j), lambda, limit) -
       power_missed(theta - nudge(j), lambda, limit)) / (2 * step)
  }, numeric(2))
  loss <- function(t) -sum(power_log_likelihoods(t, z, limit))
  inverse <- pseudo_inverse(stats::optimHess(theta, loss))
  list(missed = power_missed(theta, lambda, limit), centre = power_parts(theta, limit)$centre[1],
       influence = length(z) * scores %*% inverse %*% t(jacobian),
       kinds = power_kinds(theta, z, limit))
}

# The inverse of a symmetric matrix through its eigenvalues, with the
# directions it does not determine (an alternative of no share has no
# distance to speak of) left out rather than blown up.
pseudo_inverse <- function(a) {
  e <- eigen((a + t(a)) / 2, symmetric = TRUE)
  keep <- e$values > max(abs(e$values)) * 1e-10
  e$vectors[, keep, drop = FALSE] %*% (t(e$vectors[, keep, drop = FALSE]) / e$values[keep])
}

# The lambda the corrected share at the null counts above.
power_lambda <- 0.5
