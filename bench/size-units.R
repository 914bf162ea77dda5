# Size of the test under a true null (equal Sharpe ratios) on returns in
# daily units, in percent, with one series in percent and the other in
# fractions, and after dividing each series by its own standard deviation
# (what rescale = TRUE does), and how often the prewhitening bound of 0.97 on the
# singular values of the moment autoregression binds. Run with
#   R_LIBS=.lib Rscript bench/size-units.R [data sets] [cores]
suppressPackageStartupMessages(library(corvex))
source(file.path("bench", "results_page.R"))
results_page("size-units")
args <- commandArgs(trailingOnly = TRUE)
sets <- if (length(args) >= 1) as.integer(args[1]) else 1800L
cores <- if (length(args) >= 2) as.integer(args[2]) else max(1L, parallel::detectCores() - 1L)
T <- 120L
block <- 4L
M <- 499L

# The largest singular value of the lag-one regression of the moment
# series on itself, as the standard error fits it.
largest_singular_value <- function(r) {
  V <- cbind(r[, 1] - mean(r[, 1]), r[, 2] - mean(r[, 2]),
    r[, 1]^2 - mean(r[, 1]^2), r[, 2]^2 - mean(r[, 2]^2))
  A <- t(qr.solve(V[-T, ], V[-1, ]))
  max(svd(A)$d)
}

one_set <- function(i, dgp) {
  set.seed(1000 + i)
  z <- matrix(rnorm(2 * T), T)
  r <- 0.01 * cbind(z[, 1], 0.5 * z[, 1] + sqrt(0.75) * z[, 2])
  if (dgp == "garch") {
    h <- rep(1, T)
    e <- matrix(rt(2 * T, df = 5) / sqrt(5 / 3), T)
    for (t in 2:T) h[t] <- 0.05 + 0.1 * (r[t - 1, 1] / 0.01)^2 + 0.85 * h[t - 1]
    r <- 0.01 * sqrt(h) * cbind(e[, 1], 0.5 * e[, 1] + sqrt(0.75) * e[, 2])
  }
  units <- list(daily = r, percent = 100 * r, mixed = cbind(100 * r[, 1], r[, 2]),
                rescaled = corvex:::library_returns(r, TRUE))
  vapply(units, function(u) {
    set.seed(i)
    p <- .Call("corvex_corvex", u, block, M, 0)$p.Value
    c(p = p, clamp = largest_singular_value(u) > 0.97)
  }, numeric(2))
}

for (dgp in c("normal", "garch")) {
  out <- parallel::mclapply(seq_len(sets), one_set, dgp = dgp, mc.cores = cores)
  p <- sapply(out, function(o) o["p", ])
  clamp <- sapply(out, function(o) o["clamp", ])
  cat(sprintf("\n%s returns, T = %d, block size %d, %d resamples, %d data sets\n",
    dgp, T, block, M, sets))
  print(data.frame(
    units = rownames(p),
    size_5pct = sprintf("%.2f%%", 100 * rowMeans(p <= 0.05)),
    size_10pct = sprintf("%.2f%%", 100 * rowMeans(p <= 0.10)),
    clamp_binds = sprintf("%.1f%%", 100 * rowMeans(clamp))
  ), row.names = FALSE)
}
