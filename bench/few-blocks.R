# How the test behaves as the number of blocks per resample falls: the
# rejection rate under a true null (size) and under a false one (power),
# for several sample lengths. Run with
#   R_LIBS=.lib Rscript bench/few-blocks.R [data sets] [cores]
suppressPackageStartupMessages(library(corvex))
source(file.path("bench", "results_page.R"))
results_page("few-blocks")
args <- commandArgs(trailingOnly = TRUE)
sets <- if (length(args) >= 1) as.integer(args[1]) else 300L
cores <- if (length(args) >= 2) as.integer(args[2]) else max(1L, parallel::detectCores() - 1L)
M <- 499L
blocks <- c(2, 3, 4, 5, 6, 8, 10, 12, 15, 20, 30)

simulate <- function(T, shift) {
  z <- matrix(rnorm(2 * T), T)
  cbind(0.1 + z[, 1], 0.1 + shift + 0.5 * z[, 1] + sqrt(0.75) * z[, 2])
}

rows <- list()
for (T in c(60L, 120L, 240L)) {
  sizes <- unique(T %/% blocks)
  sizes <- sizes[sizes >= 1]
  for (shift in c(0, 0.3)) {
    out <- parallel::mclapply(seq_len(sets), function(i) {
      set.seed(i)
      r <- simulate(T, shift)
      vapply(sizes, function(b) .Call("corvex_corvex", r, as.integer(b), M, 0)$p.Value,
        numeric(1))
    }, mc.cores = cores)
    p <- do.call(cbind, out)
    rows[[length(rows) + 1]] <- data.frame(T = T, block_size = sizes,
      blocks = T %/% sizes, truth = if (shift == 0) "null" else "alternative",
      rejection_5pct = rowMeans(p <= 0.05))
  }
}
table <- do.call(rbind, rows)
wide <- reshape(table, idvar = c("T", "block_size", "blocks"), timevar = "truth",
  direction = "wide")
names(wide) <- sub("rejection_5pct.", "", names(wide), fixed = TRUE)
cat(sprintf("Rejection rates at 5%%, %d data sets per row, %d resamples\n", sets, M))
print(wide[order(wide$T, wide$blocks), ], row.names = FALSE)
