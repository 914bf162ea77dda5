# Does a longer kernel bandwidth restore the standard error of a Sharpe
# ratio difference under persistent volatility? For simulated pairs of the
# size battery (bench/size-battery.R), the ratio of the estimate's spread to
# the root mean square of its standard error, and the size of the 5% z-test,
# for the library's prewhitened standard error and for the Parzen-kernel
# long-run covariance of the moment series without prewhitening at fixed
# bandwidths and at Andrews' ARMA(1,1) plug-in bandwidth.
#
#   Rscript bench/se-bandwidth.R T "design label" SR [reps] [cores]
#   Rscript bench/se-bandwidth.R 1000 "GARCH(1,1)-t, persistence 0.95" 0.3
suppressPackageStartupMessages(library(corvex))
source(file.path("bench", "results_page.R"))
results_page("se-bandwidth")
battery <- readLines("bench/size-battery.R")
eval(parse(text = battery[grep("^shocks <- function", battery):
                            (grep("^cells <- expand.grid", battery) - 1)]))
burn <- 500L
args <- commandArgs(TRUE)
T <- as.integer(args[1])
label <- args[2]
sr <- as.numeric(args[3])
reps <- if (length(args) >= 4) as.integer(args[4]) else 600L
cores <- if (length(args) >= 5) as.integer(args[5]) else parallel::detectCores()

source(file.path("bench", "parzen.R"))
# Andrews (1991): the Parzen bandwidth from ARMA(1,1) fits to each column.
arma_bandwidth <- function(V) {
  num <- 0
  den <- 0
  for (i in seq_len(ncol(V))) {
    fit <- tryCatch(stats::arima(V[, i], order = c(1, 0, 1), include.mean = FALSE,
                                 method = "CSS"), error = function(e) NULL)
    if (is.null(fit)) next
    rho <- fit$coef[[1]]
    psi <- fit$coef[[2]]
    s2 <- fit$sigma2
    num <- num + 4 * (1 + rho * psi)^2 * (rho + psi)^2 * s2^2 / (1 - rho)^8
    den <- den + s2^2 * (1 + psi)^4 / (1 - rho)^4
  }
  2.6614 * (num / den * nrow(V))^0.2
}
standard_error <- function(r, S) {
  x1 <- r[, 1]
  x2 <- r[, 2]
  mu <- c(mean(x1), mean(x2))
  ga <- c(mean(x1^2), mean(x2^2))
  V <- cbind(x1 - mu[1], x2 - mu[2], x1^2 - ga[1], x2^2 - ga[2])
  q <- ga - mu^2
  g <- c(ga[1], -ga[2], -0.5 * mu[1], 0.5 * mu[2]) / (q * sqrt(q))[c(1, 2, 1, 2)]
  if (identical(S, "arma")) S <- arma_bandwidth(V)
  c(se = sqrt(drop(t(g) %*% long_run(V, S) %*% g) / nrow(r)), S = S)
}

design <- designs[[match(label, vapply(designs, function(d) d$label, ""))]]
bandwidths <- list(S10 = 10, S30 = 30, S60 = 60, S120 = 120, arma = "arma")
out <- do.call(rbind, parallel::mclapply(seq_len(reps), function(i) {
  set.seed(i)
  r <- simulate(design, T, c(sr, sr), 0.5)
  r <- r / rep(apply(r, 2, stats::sd), each = T)
  row <- c(estimate = mean(r[, 1]) / stats::sd(r[, 1]) - mean(r[, 2]) / stats::sd(r[, 2]),
           library = sharpe_test(r, method = "hac", rescale = FALSE)$stderr)
  for (name in names(bandwidths)) {
    se <- standard_error(r, bandwidths[[name]])
    row[name] <- se[["se"]]
    if (name == "arma") row["arma_S"] <- se[["S"]]
  }
  row
}, mc.cores = cores))
cat(sprintf("%s, T = %d, per-period Sharpe ratios %.2f, %d data sets (median ARMA bandwidth %.0f)\n",
            label, T, sr, reps, stats::median(out[, "arma_S"])))
for (name in c("library", names(bandwidths))) {
  cat(sprintf("  %-8s estimate sd / rms standard error %.3f, size of the 5%% z-test %.3f\n",
              name, stats::sd(out[, "estimate"]) / sqrt(mean(out[, name]^2)),
              mean(abs(out[, "estimate"] / out[, name]) > stats::qnorm(0.975))))
}
