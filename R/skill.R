# The shares of skill and luck in a set of funds from their p-values:
# Storey's estimate of the share of true nulls (less the funds away from
# the null whose tests missed them, R/skill_power.R), the shares of truly
# positive and truly negative performers, the false discovery rate of a
# selection, q-values, and their standard errors. The same arithmetic
# gives each fund's standing among its peers (R/peers.R).

# The thresholds lambda the null share is tuned over. Above 0.7 each
# estimate rests on a few funds' p-values, and the smallest of those noisy
# estimates, which the bootstrap aims at, lies below the truth and drags
# the choice down with it (a universe of a few hundred funds then reads
# too many as skilled or unskilled); below 0.3 the tail holds too many
# funds away from the null. bench/skill-luck.R measures the result.
null_share_lambdas <- seq(0.3, 0.7, by = 0.05)

# Two-sided p-values and the side of each estimate, from p-values of any
# alternative: Storey's flat right part of the histogram only holds for
# two-sided p-values, since a one-sided test piles the funds on the other
# side near one, where they would be counted as nulls.
two_sided_view <- function(p, direction, alternative) {
  positive <- if (is.null(direction)) {
    if (alternative == "less") p > 0.5 else p < 0.5
  } else {
    direction > 0
  }
  if (alternative != "two.sided") p <- pmin(1, 2 * pmin(p, 1 - p))
  list(p = p, positive = positive)
}

# The three shares at Storey's tuning chosen by the bootstrap over funds.
# That bootstrap's mean squared error has a closed form (the count above
# lambda in a resample is binomial), so the choice is the infinite-resample
# one and draws nothing. A lambda above every p-value would claim a share
# of nulls of zero known exactly, and win, for a handful of funds with
# middling p-values: such lambdas are left out unless all are such (every
# fund then lies away from the null). The shares of positive and negative
# performers are the funds significant at lambda on each side less the
# nulls expected there, which makes the three add up to one. Standard
# errors: the delta method at the chosen lambda, over funds drawn
# independently plus, where `pairs(indicators)` knows them, the covariances
# of pairs of funds (R/skill_dependence.R); an empty tail is given the
# variance of a tail of one fund. With `correct`, the funds away from the
# null that Storey's count holds are taken out (R/skill_power.R), the null's
# centre bounded by the variance of the funds' common shift where it is
# known (`shift_variance`).
skill_shares <- function(p2, positive, pairs = function(indicators) NULL, correct = FALSE,
                         shift_variance = NULL) {
  n <- length(p2)
  # With the missed funds taken out, lambda need not be tuned: the tuning
  # trades the funds away from the null above lambda against noise, and its
  # choice of the smallest estimates pulls the share down; at one half the
  # count is Storey, Taylor and Siegmund's.
  correcting <- correct && n >= power_correction_min_funds
  lambda <- if (correcting) power_lambda else tuned_lambda(p2)
  shares <- c(mean(p2 > lambda), mean(p2 <= lambda & positive),
              mean(p2 <= lambda & !positive))
  half <- lambda / (2 * (1 - lambda))
  gradients <- rbind(zero = c(1 / (1 - lambda), 0, 0), positive = c(-half, 1, 0),
                     negative = c(-half, 0, 1))
  spread <- c(max(shares[1], 1 / n), shares[2:3])
  covariance <- diag(spread) - tcrossprod(spread)
  # The skilled and unskilled funds above lambda (R/skill_power.R), when
  # asked for and there are funds enough to tell: they leave the count
  # above lambda for the sides they belong to.
  power <- if (correcting) {
    power_missed_shares(ifelse(positive, 1, -1) * stats::qnorm(1 - p2 / 2), lambda,
                        power_centre_limit(shift_variance))
  }
  missed <- if (is.null(power)) c(0, 0) else power$missed
  taken_out <- rbind(zero = c(-1, -1) / (1 - lambda), positive = c(1 + half, half),
                     negative = c(half, 1 + half))
  # The variance of the shares over funds: the counts' multinomial one and,
  # with the correction, the missed shares' and their covariance with the
  # counts, from each fund's influence on both. With the mixture at hand,
  # the part that comes from which kind each fund happens to be is taken
  # out: the shares are those of these funds, not of a population they
  # were drawn from.
  if (!is.null(power)) {
    counts <- cbind(p2 > lambda, p2 <= lambda & positive, p2 <= lambda & !positive)
    centred <- sweep(counts, 2, shares)
    cross <- gradients %*% crossprod(centred, power$influence) %*% t(taken_out) / n
    own <- taken_out %*% crossprod(power$influence) %*% t(taken_out) / n
    kinds <- between_kinds(centred %*% t(gradients) + power$influence %*% t(taken_out),
                           power$kinds)
  }
  spread_of <- function(count_covariance) {
    if (is.null(power)) {
      return(sqrt(pmax(rowSums((gradients %*% count_covariance) * gradients), 0) / n))
    }
    v <- gradients %*% count_covariance %*% t(gradients) + cross + t(cross) + own - kinds
    sqrt(pmax(diag(v), 0) / n)
  }
  independent <- spread_of(covariance)
  unclipped_zero <- (shares[1] - sum(missed)) / (1 - lambda)
  # Funds that move together: the pairs' covariances, per fund. They are
  # those of two funds at the null; a fund far from it is significant
  # whatever the factor does and moves the counts little. The pairs are
  # weighted by the share at the null: in full for two nulls, by half for
  # a null and another fund (bench/skill-luck.R measures the coverage).
  zero <- min(1, max(0, unclipped_zero))
  together <- pairs(share_indicators(lambda))
  std_error <- if (is.null(together)) independent else spread_of(covariance + zero * together / n)
  estimate <- c(zero = zero, positive = shares[2] - zero * lambda / 2 + missed[1],
                negative = shares[3] - zero * lambda / 2 + missed[2])
  estimate[] <- pmin(1, pmax(0, estimate))
  names(std_error) <- names(estimate)
  list(lambda = lambda, estimate = estimate, std_error = std_error,
       design_effect = if (independent[1] > 0) unname(std_error[1] / independent[1])^2 else 1,
       unclipped_zero = unclipped_zero, funds = n, missed = stats::setNames(missed,
       c("above", "below")), corrected = !is.null(power),
       missed_influence = if (!is.null(power)) rowSums(power$influence),
       kinds = if (!is.null(power)) power$kinds)
}

# Storey's lambda, chosen on the grid by the bootstrap over funds in closed
# form (skill_shares()).
tuned_lambda <- function(p2) {
  n <- length(p2)
  lambdas <- null_share_lambdas
  above <- colSums(outer(p2, lambdas, ">")) / n
  if (any(above > 0)) {
    lambdas <- lambdas[above > 0]
    above <- above[above > 0]
  }
  at <- above / (1 - lambdas)
  mse <- above * (1 - above) / (n * (1 - lambdas)^2) + (at - min(at))^2
  lambdas[which.min(mse)]
}

# The false discovery rate of selecting the funds with p <= level (the
# table's own p-values, of its alternative): the nulls expected among them
# over the funds selected. Its standard error by the delta method at the
# chosen lambda, with the pairs' covariances where they are known.
selection_rates <- function(p, p2, fit, levels, alternative = "two.sided",
                            pairs = function(indicators) NULL) {
  lambda <- fit$lambda
  n <- length(p)
  tail <- p2 > lambda
  rows <- lapply(levels, function(level) {
    selected <- p <= level
    s <- mean(selected)
    if (s == 0) return(c(sum(selected), NA_real_, NA_real_))
    a <- mean(tail)
    rate <- fit$unclipped_zero * level / s
    g <- c(level / ((1 - lambda) * s), -rate / s)
    covariance <- matrix(c(a * (1 - a), mean(tail & selected) - a * s,
                           mean(tail & selected) - a * s, s * (1 - s)), 2)
    together <- pairs(list(share_indicators(lambda)$middle,
                           selection_indicator(level, alternative)))
    if (!is.null(together)) covariance <- covariance + fit$estimate[["zero"]] * together / n
    variance <- drop(g %*% covariance %*% g)
    if (fit$corrected) {
      # The missed shares taken out of the nulls: their own spread and their
      # covariance with the counts, from each fund's influence; less the
      # part that comes from which kind each fund is (skill_shares()).
      m <- fit$missed_influence
      variance <- variance + g[1]^2 * mean(m^2) -
        2 * g[1] * (g[1] * mean((tail - a) * m) + g[2] * mean((selected - s) * m)) -
        drop(between_kinds(g[1] * (tail - a) + g[2] * (selected - s) - g[1] * m, fit$kinds))
    }
    c(sum(selected), min(1, fit$estimate[["zero"]] * level / s), sqrt(max(0, variance) / n))
  })
  rows <- do.call(rbind, rows)
  data.frame(level = levels, selected = as.integer(rows[, 1]),
             false_discovery_rate = rows[, 2], std_error = rows[, 3])
}

# The share of nulls q-values are scaled by: Storey, Taylor and Siegmund's
# conservative estimate at lambda = 1/2, (#{p > 1/2} + 1) / (N / 2),
# capped at one. The shares' own estimate, at the tuned lambda, aims at the
# share and lies below it about as often as above; scaled by it, q-values
# are too small as often, and the funds selected at a q-value hold more
# false discoveries than its level. With the count's one added and a fixed
# lambda, the selection's false discovery rate stays at or below its level
# when the funds' p-values are independent and those at the null uniform;
# and the share is never zero, so no q-value claims a rate known to be nil.
q_value_share <- function(p2) min(1, (sum(p2 > 0.5) + 1) / (length(p2) / 2))

# Storey's q-values of the p-values `p` (of `alternative`; `direction` the
# sign of each estimate minus the null): the null share times the
# Benjamini-Hochberg adjustment. NA where a fund has no p-value.
storey_q_values <- function(p, direction, alternative) {
  q <- rep(NA_real_, length(p))
  usable <- is.finite(p) & is.finite(direction)
  if (!any(usable)) return(q)
  view <- two_sided_view(p[usable], direction[usable], alternative)
  q[usable] <- q_value_share(view$p) * stats::p.adjust(p[usable], method = "BH")
  q
}

# An estimate's normal interval, kept within [0, 1] as a share is.
share_interval <- function(estimate, std_error, conf_level) {
  z <- stats::qnorm((1 + conf_level) / 2)
  cbind(pmax(0, estimate - z * std_error), pmin(1, estimate + z * std_error))
}

#' How many funds are skilled, how many lucky
#'
#' From each fund's p-value against zero or a benchmark, estimates the share
#' of funds whose true Sharpe ratio is the null (zero, or the benchmark's),
#' the shares of funds truly above and truly below it, and the false
#' discovery rate of the funds selected at each of `levels`; with each
#' fund's q-value.
#'
#' The share of true nulls is Storey's estimate from the flat right part of
#' the histogram of two-sided p-values, `#{p > lambda} / (N (1 - lambda))`,
#' capped at one, with `lambda` from 0.3 to 0.7 in steps of 0.05 chosen
#' by the bootstrap over funds (the lambda whose estimate has the smallest
#' mean squared error around the smallest estimate on the grid; a lambda
#' above every p-value is left out unless all are). The grid stops at 0.7
#' because the estimates above it rest on few funds, and their smallest
#' lies below the truth and drags the choice down. The
#' bootstrap's mean squared error is computed exactly rather than by
#' resampling, so the estimate draws no random numbers and depends on the
#' p-values alone. The share truly above is the share of funds significant
#' at `lambda` with an estimate above the null, less the nulls expected
#' there (`zero * lambda / 2`); likewise below; the three add up to one
#' unless one was kept from falling below zero. One-sided p-values are made
#' two-sided (`2 min(p, 1 - p)`) for the shares, since a one-sided test
#' gathers the funds on the other side near one, where they would be taken
#' for nulls; the selections and q-values use the p-values as given.
#'
#' With `correction = "power"` (the default, for 50 funds or more), the
#' skilled and unskilled funds whose tests missed them are taken out of
#' Storey's count. Short histories and modest Sharpe ratios give tests
#' little power, and a weak test puts a fund's p-value near one at a fair
#' fraction of a null's rate, so no `lambda` keeps such funds out: Storey's
#' share at the null then overstates the nulls, and the shares above and
#' below understate the others. Their share is estimated from a mixture
#' fitted by maximum likelihood to the funds' signed normal scores
#' `z = sign * qnorm(1 - p / 2)`: `N(m, 1)` at the null, `N(m + d1, 1)` above
#' and `N(m - d2, 1)` below, with `d1, d2 >= 1` and the scores beyond the 1%
#' two-sided critical values counted only as beyond them. Of the fit only
#' the funds above and below whose scores it puts between the `lambda`
#' critical values (`missed`) are used: the share at the null is
#' `(#{p > lambda} / N - missed_above - missed_below) / (1 - lambda)`, and each
#' side gets back its own missed funds. `lambda` is then one half, since
#' the tuning over the grid, whose choice pulls the share down, is no
#' longer needed. The fit starts from a fixed grid and draws nothing. When
#' `x` is a [sharpe_ratios()] table, the centre `m` is kept within four
#' standard deviations of the common shift the funds' correlations allow
#' (the variance of that shift is the mean correlation of their estimates;
#' its standard deviation is taken as at least 0.1): left free, the fit can
#' put the centre on the skilled funds and read the nulls as an unskilled
#' part below them, calling most funds skilled or unskilled. With numeric
#' p-values or a screen nothing is known of the dependence and the centre
#' is free. Its
#' assumptions: funds at the null have standard normal scores about a
#' common centre (their p-values are uniform, shifted together by a common
#' factor), the skilled and unskilled funds' scores are roughly normal with
#' unit spread, and funds less than a standard error from the null are
#' counted at the null, since no test can tell them from it.
#' `correction = "none"` gives Storey's shares as they stand.
#'
#' The false discovery rate of selecting the funds with `p_value <= level`
#' is estimated as `zero * level / (share selected)`. A fund's q-value is
#' the Benjamini-Hochberg adjusted p-value times the conservative share of
#' nulls of Storey, Taylor and Siegmund (2004), `(#{p > 1/2} + 1) / (N / 2)`
#' of the two-sided p-values, capped at one: selecting the funds with
#' `q_value <= level` keeps the false discovery rate at or below `level`
#' when the funds' p-values are independent and those at the null uniform
#' (`zero`, tuned to estimate the share itself, would give q-values too
#' small about half the time).
#'
#' What this assumes, and what happens when it does not hold:
#' * The p-values of funds at the null are uniform: the tests hold their
#'   level (under fat tails and persistent volatility, the package's tests
#'   are built for this; iid t-tests are not). Tests too liberal make
#'   lucky funds look skilled.
#' * Without the correction, funds away from the null have their p-values
#'   below `lambda`: with little power (short histories, small Sharpe ratio
#'   gaps) some of them are counted as nulls, so the share of nulls is
#'   overstated and the shares above and below understated; the false
#'   discovery rates are then conservative. The correction takes most of
#'   that out where the skilled funds lie a standard error or more from the
#'   null; a universe of many funds barely away from it still reads them
#'   as nulls.
#' * The nulls split evenly between the two sides, and no fund on the wrong
#'   side of the null is selected (a fund truly below selected as above is
#'   not counted as a false discovery).
#' * Standard errors: the delta method at `lambda` taken as fixed, with the
#'   missed shares' own spread and their covariance with the counts from
#'   each fund's influence on the fit (the sandwich) when corrected. When
#'   corrected they are those of the shares among these funds: the part of
#'   the spread that would come from drawing the funds' kinds afresh (how
#'   many of them are skilled) is taken out, each fund's kind weighted by
#'   the mixture's chance of it. Storey's shares (`correction = "none"`, or
#'   fewer than 50 funds) keep the wider standard errors of a population
#'   the funds are drawn from. Funds
#'   that share a factor have p-values that move together, and the counts
#'   of funds above `lambda`, significant on either side, or selected then
#'   vary more than those of independent funds. When `x` is a
#'   [sharpe_ratios()] table, the covariances of those counts over every
#'   pair of funds are added, each from the correlation of the two funds'
#'   estimates (their influence series over the periods each fund reports)
#'   and the bivariate normal law of two statistics at the null, weighted
#'   by the estimated share at the null (in full for two funds at the null,
#'   by half for one at the null and one away from it, which is
#'   significant whatever the factor does and moves the counts less);
#'   `design_effect` is the resulting variance of the share at the null
#'   over that of independent funds. With numeric p-values or a screen
#'   nothing is known of the dependence and the funds are treated as
#'   independent (`design_effect` 1). The validation battery
#'   (`bench/skill-luck.R`, results in `bench/results/skill-luck.md`)
#'   measures bias, coverage and realised false discovery rates on
#'   simulated fund universes.
#'
#' @param x A [sharpe_ratios()] table, a [sharpe_screen()] against a
#'   benchmark, or numeric p-values (then give `estimate` for two-sided
#'   ones, and `alternative`).
#' @param levels The levels at which selections are assessed.
#' @param conf.level The confidence level of the intervals.
#' @param estimate For numeric `x`: each fund's estimate minus the null
#'   (only its sign is used); needed for two-sided p-values.
#' @param alternative For numeric `x`: the alternative of its p-values.
#' @param correction `"power"` to take the funds away from the null whose
#'   tests missed them out of the share at the null (with 50 funds or more;
#'   fewer are not enough to fit the mixture, and their shares are Storey's
#'   as they stand), or `"none"`.
#' @return A `"corvex_skill"` object: `shares` (a data frame: `share`
#'   `"zero"`, `"positive"`, `"negative"`, with `estimate`, `std_error`,
#'   `conf_low`, `conf_high`), `selections` (`level`, `selected`,
#'   `false_discovery_rate`, `std_error`, `conf_low`, `conf_high`), `funds`
#'   (`strategy`, `p_value`, `q_value`, `side`), `lambda`, `correction`
#'   (`"power"` when the correction was made), `missed` (the shares of funds
#'   above and below the null taken out of the count), `design_effect`,
#'   `alternative` and `conf_level`. `print()`, `summary()` (the funds by
#'   q-value), `as.data.frame()` (the funds), `format()`, `tidy()`, `glance()`,
#'   `plot()` and `autoplot()` (`type = "histogram"` or `"shares"`).
#' @seealso [sharpe_ratios()] for the funds' p-values, [sharpe_peers()] for
#'   each fund among its peers.
#' @export
#' @examples
#' set.seed(1)
#' funds <- matrix(rnorm(120 * 60), 120)
#' funds[, 1:12] <- funds[, 1:12] + 0.3
#' ratios <- sharpe_ratios(funds, method = "hac", alternative = "greater")
#' skill <- sharpe_skill(ratios)
#' skill
#' summary(skill)
#' plot(skill)
sharpe_skill <- function(x, levels = c(0.05, 0.1, 0.2), conf.level = 0.95, estimate = NULL,
                         alternative = NULL, correction = c("power", "none")) {
  conf_level <- probability(conf.level, "conf.level")
  correction <- one_of(correction, c("power", "none"), "correction")
  if (!is.numeric(levels) || length(levels) < 1 || anyNA(levels) || any(levels <= 0) ||
      any(levels >= 1)) {
    abort("`levels` must be numbers strictly between 0 and 1.")
  }
  input <- skill_input(x, estimate, alternative)
  usable <- is.finite(input$p) & is.finite(input$direction %||% 0)
  if (sum(usable) < 2) {
    abort("the shares need the p-values of at least two funds; ", sum(usable),
          " ha", if (sum(usable) == 1) "s" else "ve", " one.")
  }
  p <- input$p[usable]
  view <- two_sided_view(p, input$direction[usable], input$alternative)
  # Funds that move together (a common factor) spread the shares further
  # than independent funds would.
  pairs <- function(indicators) {
    pairs_covariance(input$dependence, input$names[usable], indicators)
  }
  fit <- skill_shares(view$p, view$positive, pairs, correct = correction == "power",
                      shift_variance = common_shift_variance(input$dependence,
                                                             input$names[usable]))
  interval <- share_interval(fit$estimate, fit$std_error, conf_level)
  shares <- data.frame(share = names(fit$estimate), estimate = unname(fit$estimate),
                       std_error = unname(fit$std_error), conf_low = interval[, 1],
                       conf_high = interval[, 2], stringsAsFactors = FALSE)
  selections <- selection_rates(p, view$p, fit, sort(unique(levels)), input$alternative,
                                pairs)
  bounds <- share_interval(selections$false_discovery_rate, selections$std_error, conf_level)
  selections$conf_low <- bounds[, 1]
  selections$conf_high <- bounds[, 2]
  funds <- data.frame(strategy = input$names[usable], p_value = p,
                      q_value = q_value_share(view$p) * stats::p.adjust(p, method = "BH"),
                      side = ifelse(view$positive, "above", "below"),
                      stringsAsFactors = FALSE)
  structure(list(shares = shares, selections = selections, funds = funds,
                 lambda = fit$lambda, design_effect = fit$design_effect, two_sided = view$p,
                 correction = if (fit$corrected) "power" else "none", missed = fit$missed,
                 alternative = input$alternative,
                 against = input$against, excluded = input$names[!usable],
                 conf_level = conf_level), class = "corvex_skill")
}

# The p-values, the sides of the estimates, the names and the alternative
# of what sharpe_skill() was given.
skill_input <- function(x, estimate, alternative) {
  if (inherits(x, "corvex_sharpe_ratios")) {
    settings <- attr(x, "settings")
    against <- if (is.null(settings$benchmark)) x$sharpe else x$difference
    return(list(p = x$p_value, direction = against - settings$null_difference,
                names = x$strategy, alternative = settings$alternative %||% "two.sided",
                against = settings$benchmark %||% format(settings$null_difference),
                dependence = attr(x, "dependence")))
  }
  if (inherits(x, "corvex_screen")) {
    settings <- attr(x, "settings")
    if (is.null(settings$benchmark)) {
      abort("the shares of skill need each fund tested against one null: a screen against ",
            "a `benchmark`, or sharpe_ratios(). For each fund among its peers in a pairwise ",
            "screen, use sharpe_peers().")
    }
    if (settings$method == "stepdown") {
      abort("the stepdown gives no per-fund p-values; screen with a pairwise method.")
    }
    return(list(p = x$p_value, direction = x$difference - settings$null_difference,
                names = x$first, alternative = settings$alternative,
                against = settings$benchmark))
  }
  if (!is.numeric(x) || !is.null(dim(x))) {
    abort("`x` must be a sharpe_ratios() table, a sharpe_screen() against a benchmark, or ",
          "a numeric vector of p-values.")
  }
  if (any(x < 0 | x > 1, na.rm = TRUE)) abort("p-values must lie between 0 and 1.")
  alternative <- one_of(alternative %||% "two.sided", c("two.sided", "greater", "less"),
                        "alternative")
  if (alternative == "two.sided" && (!is.numeric(estimate) || length(estimate) != length(x))) {
    abort("two-sided p-values need `estimate`, one per fund (each estimate minus the null), ",
          "to tell funds above the null from funds below it.")
  }
  list(p = as.double(x), direction = if (!is.null(estimate)) as.double(estimate),
       names = names(x) %||% paste0("F", seq_along(x)), alternative = alternative,
       against = "the null")
}

#' @export
print.corvex_skill <- function(x, ...) {
  sided <- switch(x$alternative, two.sided = "two-sided", greater = "one-sided (greater)",
                  less = "one-sided (less)")
  cat(sprintf(paste0("Skill and luck among %d funds, from %s p-values against %s; share of ",
                     "nulls by Storey's estimator at lambda = %g%s:\n"),
              nrow(x$funds), sided, x$against, x$lambda,
              if (identical(x$correction, "power")) {
                sprintf(paste0(", less the funds away from the null whose tests missed them ",
                               "(%s above, %s below)"), format(signif(x$missed[["above"]], 3)),
                        format(signif(x$missed[["below"]], 3)))
              } else {
                ""
              }))
  shown <- x$shares
  shown$share <- c("at the null", "truly above", "truly below")
  print(format_numbers(shown), row.names = FALSE)
  cat("Selections (p-value <= level) and their estimated false discovery rates:\n")
  print(format_numbers(x$selections), row.names = FALSE)
  effect <- x$design_effect %||% 1
  cat(if (effect != 1) {
    sprintf(paste0("Standard errors allow for the funds' estimates moving together ",
                   "(variances %.2f times those of independent funds).\n"), effect)
  } else {
    "Standard errors treat the funds as independent.\n"
  })
  if (length(x$excluded) > 0) {
    cat(sprintf("%d fund(s) without a p-value left out: %s.\n", length(x$excluded),
                toString(utils::head(x$excluded, 5))))
  }
  invisible(x)
}

#' @export
summary.corvex_skill <- function(object, ...) {
  funds <- object$funds
  funds[order(funds$q_value, funds$p_value), , drop = FALSE]
}

#' @export
as.data.frame.corvex_skill <- function(x, row.names = NULL, optional = FALSE, ...) {
  x$funds
}

#' @export
format.corvex_skill <- function(x, digits = 3, ...) {
  z <- x$shares
  data.frame(
    Share = c("at the null", "truly above", "truly below"),
    Estimate = format(signif(z$estimate, digits)),
    `Std. error` = format(signif(z$std_error, digits)),
    Interval = sprintf("%s to %s", format(signif(z$conf_low, digits)),
                       format(signif(z$conf_high, digits))),
    check.names = FALSE, stringsAsFactors = FALSE
  )
}

#' @method tidy corvex_skill
#' @export
tidy.corvex_skill <- function(x, ...) {
  data.frame(term = x$shares$share, estimate = x$shares$estimate,
             std.error = x$shares$std_error, conf.low = x$shares$conf_low,
             conf.high = x$shares$conf_high, stringsAsFactors = FALSE)
}

#' @method glance corvex_skill
#' @export
glance.corvex_skill <- function(x, ...) {
  shares <- stats::setNames(x$shares$estimate, x$shares$share)
  missed <- x$missed %||% c(above = 0, below = 0)
  data.frame(funds = nrow(x$funds), excluded = length(x$excluded), lambda = x$lambda,
             correction = x$correction %||% "none", missed_above = missed[["above"]],
             missed_below = missed[["below"]], design_effect = x$design_effect %||% 1,
             share_zero = shares[["zero"]], share_positive = shares[["positive"]],
             share_negative = shares[["negative"]], alternative = x$alternative,
             stringsAsFactors = FALSE)
}

#' @export
plot.corvex_skill <- function(x, ...) {
  old <- graphics::par(mfrow = c(1, 2))
  on.exit(graphics::par(old))
  zero <- x$shares$estimate[1]
  graphics::hist(x$two_sided, breaks = seq(0, 1, by = 0.05), freq = FALSE,
                 main = "Two-sided p-values", xlab = "p-value", col = "grey85",
                 border = "white")
  graphics::abline(h = zero, col = "#B2182B", lwd = 2)
  graphics::abline(v = x$lambda, lty = 2)
  graphics::legend("topright", bty = "n", lty = c(1, 2), col = c("#B2182B", "black"),
                   legend = c(sprintf("share at the null %.2f", zero), "lambda"))
  at <- seq_len(3)
  graphics::plot(x$shares$estimate, at, xlim = c(0, 1), ylim = c(0.5, 3.5), pch = 19,
                 yaxt = "n", xlab = "share of funds", ylab = "",
                 main = sprintf("Shares, %g%% intervals", 100 * x$conf_level))
  graphics::segments(x$shares$conf_low, at, x$shares$conf_high, at)
  graphics::axis(2, at = at, labels = c("null", "above", "below"), las = 1)
  invisible(x)
}
