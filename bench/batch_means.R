# The observed statistic studentized as a block bootstrap's resamples are
# (bench/size-battery.R, bench/best-of-many.R).
#   source(file.path("bench", "batch_means.R"))

# Candidate studentization of the observed statistic: the circular
# overlapping batch-means long-run covariance of the four moment series at
# the block size, which is the circular block bootstrap's own variance of
# their means, through the delta method. The resamples' statistics are
# studentized by the same kind of estimator, so both sides see the same
# dependence.
se_batch_means <- function(r, b) {
  T <- nrow(r)
  x1 <- r[, 1]
  x2 <- r[, 2]
  mu <- c(mean(x1), mean(x2))
  ga <- c(mean(x1^2), mean(x2^2))
  V <- cbind(x1 - mu[1], x2 - mu[2], x1^2 - ga[1], x2^2 - ga[2])
  wrapped <- rbind(V, V[seq_len(b - 1), , drop = FALSE])
  sums <- apply(wrapped, 2, function(v) {
    s <- cumsum(c(0, v))
    s[(b + 1):(T + b)] - s[1:T]
  })
  means <- sums / b
  psi <- b * crossprod(means) / T
  q <- ga - mu^2
  g <- c(ga[1] / (q[1] * sqrt(q[1])), -ga[2] / (q[2] * sqrt(q[2])),
         -0.5 * mu[1] / (q[1] * sqrt(q[1])), 0.5 * mu[2] / (q[2] * sqrt(q[2])))
  sqrt(drop(t(g) %*% psi %*% g) / T)
}
