# The self-normalised test of a Sharpe ratio difference (or one Sharpe
# ratio): the estimate's own path over the sample in place of a long-run
# variance.
#
# With d_t the estimate from the first t periods, d'_t that from the last t,
# and d = d_T, the statistic G is sqrt(T) (d - null) / sqrt(W), W the mean
# over both paths of T^-2 sum_t t^2 (d_t - d)^2. Under any dependence that
# leaves a functional central limit theorem to the moments it converges to
# Z / sqrt(V): Z standard normal and, apart from it,
# V = int_0^1 (B(r) - r B(1))^2 dr for a Brownian motion B. The backward
# path is the same bridge read from the other end, so either sum alone has
# that limit; their average is less noisy in finite samples, which under
# heavy-tailed persistent volatility cut the forward sum's excess
# rejections about in half (bench/size-battery.R). No bandwidth and no
# long-run variance of the squared returns is estimated, which is where the
# HAC standard error fails under persistent volatility: the normaliser
# moves with the estimate, and the limit accounts for its noise.

# E exp(-u V): V is sum_k Z_k^2 / (k pi)^2, so the transform is
# prod_k (1 + 2u / (k pi)^2)^(-1/2) = (z / sinh z)^(1/2) with z = sqrt(2u),
# taken on the log scale so that large u neither overflows nor cancels.
bridge_laplace <- function(u) {
  z <- sqrt(2 * u)
  log_sinh <- z + log1p(-exp(-2 * z)) - log(2)
  out <- exp(0.5 * (log(z) - log_sinh))
  out[z < 1e-8] <- 1
  out
}

# P(|G| > g), from Craig's form of the normal tail,
# P(|Z| > a) = (2 / pi) int_0^(pi/2) exp(-a^2 / (2 sin^2 theta)) d theta,
# averaged over V through its transform: one integral with a smooth
# integrand.
self_normalized_tail <- function(g) {
  vapply(g, function(one) {
    if (is.na(one)) return(NaN)
    one <- abs(one)
    if (one == 0) return(1)
    if (is.infinite(one)) return(0)
    value <- stats::integrate(function(theta) bridge_laplace(one^2 / (2 * sin(theta)^2)),
                              0, pi / 2, rel.tol = 1e-10, abs.tol = 0)$value
    min(1, 2 / pi * value)
  }, numeric(1))
}

# The density of G, for pictures: the slope of its tail.
self_normalized_density <- function(g) {
  step <- 1e-4
  g <- abs(g)
  (self_normalized_tail(g) - self_normalized_tail(g + step)) / (2 * step)
}

# The g with P(|G| > g) = alpha.
self_normalized_quantile <- function(alpha) {
  if (alpha >= 1) return(0)
  exp(stats::uniroot(function(log_g) log(self_normalized_tail(exp(log_g))) - log(alpha),
                     c(-10, 10), tol = 1e-12)$root)
}

# Sharpe ratios of the first 2, 3, ..., T periods of `x`, each with the
# library's estimator (mean over standard deviation with divisor t - 1),
# accumulated around the whole sample's mean so that a large mean does not
# cancel the variance.
sharpe_path <- function(x) {
  centre <- mean(x)
  y <- x - centre
  t <- seq_along(x)
  drift <- cumsum(y) / t
  squares <- cumsum(y^2) - t * drift^2
  path <- (centre + drift) / sqrt(squares / (t - 1))
  path[-1]
}

# The estimate (a pair's difference, or one strategy's ratio) on the first
# 2, 3, ..., T periods, or with `backward` on the last 2, 3, ..., T.
estimate_path <- function(scaled, backward = FALSE) {
  rows <- seq_len(nrow(scaled))
  if (backward) rows <- rev(rows)
  path <- sharpe_path(scaled[rows, 1])
  if (ncol(scaled) == 2) path <- path - sharpe_path(scaled[rows, 2])
  path
}

# sqrt(W / T), the scale of the observed estimate against which G is read:
# both paths around `estimate`, the whole sample's. The ends of a path
# where a standard deviation is zero contribute nothing, as they do in the
# limit.
self_normalizer <- function(scaled, estimate) {
  rows <- nrow(scaled)
  t <- seq_len(rows)[-1]
  spread <- function(path) {
    terms <- (t * (path - estimate))^2
    sum(terms[is.finite(terms)])
  }
  W <- (spread(estimate_path(scaled)) + spread(estimate_path(scaled, backward = TRUE))) /
    (2 * rows^2)
  sqrt(W / rows)
}

# The p-value of G = (d - null) / normalizer.
self_normalized_p_value <- function(difference, normalizer, null, alternative) {
  g <- (difference - null) / normalizer
  if (is.nan(g)) return(NaN)
  tail <- self_normalized_tail(g)
  switch(alternative,
    two.sided = tail,
    greater = if (g >= 0) tail / 2 else 1 - tail / 2,
    less = if (g <= 0) tail / 2 else 1 - tail / 2
  )
}

# The nulls the test does not reject at 1 - conf.level.
self_normalized_interval <- function(difference, normalizer, alternative, conf.level) {
  alpha <- 1 - conf.level
  if (alternative == "two.sided") {
    return(difference + c(-1, 1) * self_normalized_quantile(alpha) * normalizer)
  }
  # G is symmetric: its upper alpha point is the two-sided 2 alpha point, or
  # below the median (alpha above one half) minus the 2 (1 - alpha) point.
  upper <- if (alpha <= 0.5) self_normalized_quantile(2 * alpha) else
    -self_normalized_quantile(2 * (1 - alpha))
  reach <- upper * normalizer
  if (alternative == "greater") c(difference - reach, Inf) else c(-Inf, difference + reach)
}

# `method = "auto"`: the test its weight on the self-normalized test
# (default_weight()) makes: the bootstrap alone at 0, the self-normalized
# test alone at 1, and in between both, their p-values and intervals
# averaged with that weight, so that the answer moves with the data rather
# than jumping from one test to the other.
automatic_method <- function(weight) {
  if (weight <= 0) "bootstrap" else if (weight >= 1) "self-normalized" else "blend"
}

# The blend of a bootstrap test's numbers and the self-normalized test's
# (test_numbers()' lists, on the same returns) with weight `weight` on the
# latter. A one-sided interval's open end is infinite in both and stays so.
blend_numbers <- function(bootstrap, normalized, weight) {
  list(fit = bootstrap$fit,
       p_value = (1 - weight) * bootstrap$p_value + weight * normalized$p_value,
       interval = (1 - weight) * bootstrap$interval + weight * normalized$interval,
       normalizer = normalized$normalizer, weight = weight)
}

# What the default makes of these returns, naming the strategies whose
# readings set the weight; for a calibration, that the test it calibrates
# is not the default one (said only where the default runs the
# self-normalized test alone, which uses no block size).
default_weight_message <- function(returns, scaled, weight, calibrating = FALSE) {
  if (weight <= 0 || (calibrating && weight < 1)) return(invisible())
  leaning <- sample_readings(scaled)$weight == weight
  names <- strategy_names(returns)[leaning]
  why <- paste0("Volatility is persistent in ", paste(names, collapse = " and "), ", whose ",
                "Sharpe ratio", if (length(names) > 1) "s are" else " is", " not small: ")
  message(why, if (calibrating) {
    paste0("sharpe_test() runs the self-normalized test on these returns by default, which ",
           "uses no block size; this calibration is for `method = \"bootstrap\"`.")
  } else if (weight >= 1) {
    paste0("using the self-normalized test, which holds its level there where the ",
           "bootstrap rejects true nulls too often (`method = \"bootstrap\"` runs the ",
           "bootstrap).")
  } else {
    paste0("the p-value and interval weigh the self-normalized test, which holds its level ",
           "there, at ", format_weight(weight), " against the bootstrap's ",
           format_weight(1 - weight), " (`method = \"bootstrap\"` runs the bootstrap ",
           "alone).")
  })
}

# A weight as it is printed: two decimals, never rounded to 0 or 1 while it
# is neither.
format_weight <- function(weight) {
  shown <- sprintf("%.2f", weight)
  shown[weight > 0 & shown == "0.00"] <- "<0.01"
  shown[weight < 1 & shown == "1.00"] <- ">0.99"
  shown
}

# How an asymptotic test is named in messages.
asymptotic_name <- function(method) {
  if (method == "hac") "the HAC test" else "the self-normalized test"
}
