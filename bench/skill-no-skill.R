# Universes with no skill at all: every fund at the null, its two-sided
# p-value uniform. The power correction of sharpe_skill() must not read
# funds away from the null into them: the share at the null with and
# without it, the shares above and below, and how often the interval of
# the share at the null holds one.
# Run: Rscript bench/skill-no-skill.R [universes] [funds] [cores]
# Universe i is drawn after set.seed(i). Writes bench/results/skill-no-skill.md.
suppressPackageStartupMessages(library(corvex))
args <- commandArgs(trailingOnly = TRUE)
universes <- if (length(args) > 0) as.integer(args[1]) else 200L
funds <- if (length(args) > 1) as.integer(args[2]) else 300L
cores <- if (length(args) > 2) as.integer(args[3]) else parallel::detectCores()

outcome <- do.call(rbind, parallel::mclapply(seq_len(universes), function(i) {
  set.seed(i)
  z <- stats::rnorm(funds)
  p <- 2 * stats::pnorm(-abs(z))
  rows <- lapply(c("power", "none"), function(correction) {
    s <- sharpe_skill(p, estimate = z, correction = correction)$shares
    c(s$estimate, s$conf_low[1] <= 1 & 1 <= s$conf_high[1])
  })
  unlist(rows)
}, mc.cores = cores))

fmt <- function(x) formatC(x, digits = 3, format = "f")
summarise <- function(columns) {
  zero <- outcome[, columns[1]]
  away <- outcome[, columns[2]] + outcome[, columns[3]]
  c(paste0(fmt(mean(zero)), " +- ", fmt(stats::sd(zero) / sqrt(universes))),
    fmt(stats::quantile(zero, 0.1)),
    paste0(fmt(mean(away)), " +- ", fmt(stats::sd(away) / sqrt(universes))),
    fmt(mean(outcome[, columns[4]])))
}
md_row <- function(values) paste0("| ", paste(values, collapse = " | "), " |")
lines <- c(
  "# Skill and luck in universes with no skill",
  "",
  sprintf(paste0("Written by `bench/skill-no-skill.R` (%d universes of %d funds, every fund at ",
                 "the null with a standard normal score), R %s, %s."), universes, funds,
          getRversion(), format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC")),
  "",
  paste0("The truth: share at the null 1, above and below 0. Values after +- are Monte Carlo ",
         "standard errors."),
  "",
  md_row(c("correction", "share at the null", "its 10% quantile", "shares above + below",
           "interval of the share at the null holds 1")),
  md_row(rep("---", 5)),
  md_row(c("power (default)", summarise(1:4))),
  md_row(c("none (Storey's)", summarise(5:8)))
)
dir.create(file.path("bench", "results"), showWarnings = FALSE)
writeLines(lines, file.path("bench", "results", "skill-no-skill.md"))
cat(lines, sep = "\n")
