# The stepdown against Holm on the pairwise tests: familywise error under
# a true null and power when a few strategies truly differ. 8 strategies
# with correlated returns (a common factor), T = 120, block size 5, 999
# resamples, 5% level. Run: Rscript bench/stepdown-fwer.R [data sets] [edge]
suppressPackageStartupMessages(library(corvex))
source(file.path("bench", "results_page.R"))
results_page("stepdown-fwer")
args <- commandArgs(trailingOnly = TRUE)
sets <- if (length(args) > 0) as.integer(args[1]) else 300L
# The mean return two strategies have over the others under the alternative.
edge_size <- if (length(args) > 1) as.numeric(args[2]) else 0.003
strategies <- 8
periods <- 120

simulate <- function(edge) {
  factor <- rnorm(periods)
  r <- sapply(seq_len(strategies), function(i) {
    0.01 * (0.7 * factor + sqrt(1 - 0.7^2) * rnorm(periods))
  })
  r[, 1:2] <- r[, 1:2] + edge
  colnames(r) <- sprintf("S%d", seq_len(strategies))
  r
}
truly_differ <- function(screen) {
  (screen$first %in% c("S1", "S2")) != (screen$second %in% c("S1", "S2"))
}

set.seed(20261222)
rows <- list()
for (design in c("null", "alternative")) {
  edge <- if (design == "null") 0 else edge_size
  outcome <- replicate(sets, {
    r <- simulate(edge)
    stepdown <- sharpe_screen(r, method = "stepdown", block_size = 5, resamples = 999)
    holm <- sharpe_screen(r, method = "bootstrap", block_size = 5, resamples = 999)
    differ <- truly_differ(stepdown)
    c(stepdown_fwe = any(stepdown$p_adjusted[!differ] <= 0.05, na.rm = TRUE),
      holm_fwe = any(holm$p_adjusted[!differ] <= 0.05, na.rm = TRUE),
      stepdown_found = if (any(differ)) mean(stepdown$p_adjusted[differ] <= 0.05) else NA,
      holm_found = if (any(differ)) mean(holm$p_adjusted[differ] <= 0.05) else NA)
  })
  rows[[design]] <- data.frame(
    design = design, data_sets = sets,
    stepdown_familywise_error = mean(outcome["stepdown_fwe", ]),
    holm_familywise_error = mean(outcome["holm_fwe", ]),
    stepdown_power = if (design == "null") NA else mean(outcome["stepdown_found", ]),
    holm_power = if (design == "null") NA else mean(outcome["holm_found", ]))
}
table <- do.call(rbind, rows)
print(table, row.names = FALSE, digits = 3)
cat(sprintf("Monte Carlo standard error of a 5%% rate: %.3f\n", sqrt(0.05 * 0.95 / sets)))
