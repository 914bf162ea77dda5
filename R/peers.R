# Each fund among its peers: the shares of skill and luck (R/skill.R)
# applied to one fund's p-values against every other fund of a pairwise
# screen.

#' Each fund's standing among its peers
#'
#' From a pairwise [sharpe_screen()], for every fund: the share of its peers
#' whose Sharpe ratio it truly exceeds (`outperforms`), truly falls short
#' of (`underperforms`) and truly matches (`matches`), with standard
#' errors. The fund's p-values against each of its peers are treated as
#' [sharpe_skill()] with `correction = "none"` treats a universe's p-values
#' against zero: `matches` is
#' Storey's estimate of the share of ties among its own pairs, and the
#' shares it outperforms and underperforms are its significant pairs on
#' each side (at Storey's `lambda`) less the ties expected there. Unlike
#' counts of significant pairs (`summary()` of the screen), the shares do
#' not shrink with the number of peers or with the power of each pair's
#' test; they are corrected for the ties the estimate says are there.
#'
#' The assumptions are those of [sharpe_skill()]: each pair's test holds its
#' level, pairs that differ have their p-values below `lambda` (with little
#' power the share of ties is overstated: the power correction, a mixture
#' fitted to each fund's own pairs, is not made, since one fit per fund
#' would make the peer shares of a large screen slow), and the standard
#' errors treat a
#' fund's pairs as independent, which they are not quite (every pair shares
#' the fund's own returns): read them as a guide rather than exact. The
#' unadjusted p-values are used; nothing is drawn.
#'
#' @param x A pairwise [sharpe_screen()] (no benchmark, not the stepdown).
#' @param conf.level The confidence level of the intervals.
#' @return A data frame of class `"corvex_peers"`, one row per fund in the
#'   screen's order: `strategy`, `peers` (pairs with a p-value),
#'   `outperforms`, `underperforms`, `matches` and their `_se` standard
#'   errors and `_low`, `_high` interval bounds, `standing` (`outperforms -
#'   underperforms`) and `lambda`. `summary()` ranks the funds by
#'   `standing`; `plot()` and `autoplot()` draw each fund's shares;
#'   `format()` gives the report table.
#' @seealso [sharpe_skill()] for funds against zero or a benchmark.
#' @export
#' @examples
#' r <- diff(log(EuStockMarkets))
#' screen <- sharpe_screen(r, method = "hac")
#' peers <- sharpe_peers(screen)
#' summary(peers)
sharpe_peers <- function(x, conf.level = 0.95) {
  conf_level <- probability(conf.level, "conf.level")
  if (!inherits(x, "corvex_screen")) abort("`x` must be a pairwise sharpe_screen().")
  settings <- attr(x, "settings")
  if (!is.null(settings$benchmark)) {
    abort("a screen against a benchmark has one peer per fund; use sharpe_skill() for the ",
          "shares of funds above the benchmark.")
  }
  if (settings$method == "stepdown") {
    abort("the stepdown gives no per-pair p-values; screen with a pairwise method.")
  }
  null <- settings$null_difference %||% 0
  table <- plain_table(x)
  usable <- is.finite(table$p_value) & is.finite(table$difference)
  table <- table[usable, , drop = FALSE]
  names <- settings$strategies
  levels <- factor(c(table$first, table$second), levels = names)
  p <- c(table$p_value, table$p_value)
  above <- c(table$difference > null, table$difference < null)
  groups <- split(seq_along(p), levels)
  rows <- lapply(groups, function(at) {
    if (length(at) < 2) return(c(length(at), rep(NA_real_, 7)))
    fit <- skill_shares(p[at], above[at])
    c(length(at), fit$estimate[c("positive", "negative", "zero")],
      fit$std_error[c("positive", "negative", "zero")], fit$lambda)
  })
  m <- do.call(rbind, rows)
  out <- data.frame(strategy = names, peers = as.integer(m[, 1]), stringsAsFactors = FALSE)
  what <- c("outperforms", "underperforms", "matches")
  for (k in seq_along(what)) {
    bounds <- share_interval(m[, 1 + k], m[, 4 + k], conf_level)
    out[[what[k]]] <- m[, 1 + k]
    out[[paste0(what[k], "_se")]] <- m[, 4 + k]
    out[[paste0(what[k], "_low")]] <- bounds[, 1]
    out[[paste0(what[k], "_high")]] <- bounds[, 2]
  }
  out$standing <- out$outperforms - out$underperforms
  out$lambda <- m[, 8]
  rownames(out) <- NULL
  structure(out, class = c("corvex_peers", "data.frame"), conf_level = conf_level)
}

#' @export
print.corvex_peers <- function(x, ...) {
  cat(sprintf(paste0("Each of %d funds among its peers: shares it truly outperforms, ",
                     "underperforms and matches (ties by Storey's estimator), best first:\n"),
              nrow(x)))
  shown <- summary(x)
  print(format_numbers(shown[c("strategy", "peers", "outperforms", "underperforms",
                               "matches", "standing")]), row.names = FALSE)
  invisible(x)
}

#' @export
summary.corvex_peers <- function(object, ...) {
  table <- plain_table(object)
  table <- table[order(-table$standing, -table$outperforms), , drop = FALSE]
  table$rank <- seq_len(nrow(table))
  rownames(table) <- NULL
  table[c("rank", setdiff(names(table), "rank"))]
}

#' @export
as.data.frame.corvex_peers <- function(x, row.names = NULL, optional = FALSE, ...) {
  plain_table(x)
}

#' @export
format.corvex_peers <- function(x, digits = 3, ...) {
  table <- summary(x)
  share <- function(estimate, low, high) {
    sprintf("%s (%s to %s)", format(signif(estimate, digits)), format(signif(low, digits)),
            format(signif(high, digits)))
  }
  data.frame(
    Rank = table$rank, Fund = table$strategy, Peers = table$peers,
    Outperforms = share(table$outperforms, table$outperforms_low, table$outperforms_high),
    Underperforms = share(table$underperforms, table$underperforms_low,
                          table$underperforms_high),
    Matches = share(table$matches, table$matches_low, table$matches_high),
    check.names = FALSE, stringsAsFactors = FALSE
  )
}

#' @export
plot.corvex_peers <- function(x, ...) {
  table <- summary(x)
  n <- nrow(table)
  at <- rev(seq_len(n))
  old <- graphics::par(mar = c(4, max(4, min(12, max(nchar(table$strategy)) * 0.6)), 3, 1))
  on.exit(graphics::par(old))
  graphics::plot(table$outperforms, at, xlim = c(0, 1), pch = 19, col = "#2166AC",
                 yaxt = "n", xlab = "share of peers", ylab = "",
                 main = "Each fund among its peers")
  graphics::segments(table$outperforms_low, at, table$outperforms_high, at, col = "#2166AC")
  graphics::points(table$underperforms, at, pch = 17, col = "#B2182B")
  graphics::segments(table$underperforms_low, at, table$underperforms_high, at,
                     col = "#B2182B")
  graphics::axis(2, at = at, labels = table$strategy, las = 1,
                 cex.axis = max(0.4, min(1, 30 / n)))
  graphics::legend("bottomright", bty = "n", pch = c(19, 17), col = c("#2166AC", "#B2182B"),
                   legend = c("outperforms", "underperforms"))
  invisible(x)
}
