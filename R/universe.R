# A universe of strategies: the matrix of every strategy's returns (a
# separate benchmark last), its pairs, and the periods every strategy has.

# The strategies as one matrix (a separate benchmark last) with unique
# names, and the pairs to test as column positions in it. `at_least`: the
# strategies the work needs without a benchmark (a screen's pairs: two).
strategy_universe <- function(x, benchmark, at_least = 2) {
  if (is.null(dim(x)) || length(dim(x)) != 2) {
    abort("`x` must be a matrix, data frame, xts or zoo object with one column per strategy.")
  }
  index <- if (is_time_indexed(x)) zoo::index(x) else NULL
  if (is.data.frame(x)) {
    numeric <- vapply(x, function(col) is.numeric(col) && !is.factor(col), logical(1))
    if (!all(numeric)) {
      abort("`x` has non-numeric column(s): ", toString(names(x)[!numeric]),
            "; keep only the strategies' returns, or, for long data (one row per strategy ",
            "and period), name its columns with `strategy =`, `period =` and `value =`.")
    }
    r <- vapply(x, as.double, numeric(nrow(x)))
    if (nrow(x) == 1) r <- matrix(r, nrow = 1, dimnames = list(NULL, names(x)))
  } else {
    r <- unclass(zoo_core(x))
    if (!is.numeric(r)) abort("`x` must hold numeric returns; it holds ", typeof(r), " values.")
    r <- matrix(as.double(r), nrow(r), dimnames = list(NULL, colnames(r)))
  }
  labels <- colnames(r)
  if (is.null(labels)) labels <- rep("", ncol(r))
  missing_name <- is.na(labels) | labels == ""
  labels[missing_name] <- paste0("S", which(missing_name))
  if (anyDuplicated(labels)) {
    abort("strategy names must be unique; duplicated: ",
          toString(unique(labels[duplicated(labels)])), ".")
  }
  colnames(r) <- labels

  bench <- NULL
  if (!is.null(benchmark)) {
    if ((is.character(benchmark) || is.numeric(benchmark)) && length(benchmark) == 1) {
      at <- if (is.character(benchmark)) match(benchmark, labels) else benchmark
      if (is.na(at) || at != round(at) || at < 1 || at > ncol(r)) {
        abort("`benchmark` must be a column of `x` (by name or position) or a series with ",
              "one value per period; ", format(benchmark), " is neither.")
      }
      bench <- as.integer(at)
    } else {
      require_numeric_series(benchmark, "`benchmark`")
      values <- as.double(as.vector(unclass(zoo_core(benchmark))))
      if (length(values) != nrow(r)) {
        abort("`benchmark` must have one value per period of `x` (", nrow(r), "); it has ",
              length(values), ".")
      }
      same <- vapply(seq_len(ncol(r)), function(k) identical(r[, k], values), logical(1))
      if (any(same)) {
        abort("`benchmark` is also in `x` (column ", labels[which(same)[1]], "); name it ",
              "with `benchmark = \"", labels[which(same)[1]], "\"` instead.")
      }
      name <- if ("benchmark" %in% labels) "benchmark (separate)" else "benchmark"
      r <- cbind(r, values)
      colnames(r)[ncol(r)] <- name
      bench <- ncol(r)
    }
  }
  strategies <- setdiff(seq_len(ncol(r)), bench)
  if (length(strategies) < at_least && is.null(bench)) {
    abort(if (at_least == 2) "a screen needs at least two strategies" else
      "`x` needs at least one strategy", "; `x` has ", length(strategies), ".")
  }
  if (length(strategies) < 1) abort("a screen against a benchmark needs at least one strategy.")
  pairs <- if (is.null(bench) && length(strategies) < 2) {
    data.frame(first = integer(0), second = integer(0))
  } else if (is.null(bench)) {
    grid <- utils::combn(strategies, 2)
    data.frame(first = grid[1, ], second = grid[2, ])
  } else {
    data.frame(first = strategies, second = bench)
  }
  list(returns = r, index = index, frequency = data_frequency(x), pairs = pairs,
       labels = colnames(r),
       benchmark = if (!is.null(bench)) colnames(r)[bench],
       strategies = colnames(r)[strategies])
}

# The universe on the periods where every strategy has a finite value, so
# that every strategy is measured on the same sample: the others dropped
# with a message (`incomplete = "drop"`), or refused. `joint`: the work
# resamples all strategies together (the stepdown), which is why it needs
# one sample; otherwise the pairs could keep their own. `work` names it.
complete_periods <- function(universe, incomplete, joint = FALSE, work = "the stepdown") {
  finite <- apply(is.finite(universe$returns), 1, all)
  if (all(finite)) return(universe)
  if (incomplete != "drop") {
    abort("the returns hold ", sum(!finite), " period(s) with NA, NaN or infinite values ",
          "for some strategy; ", work, " resamples all strategies over the same ",
          "periods: clean them or use `incomplete = \"drop\"`.")
  }
  if (joint) {
    message("Dropped ", sum(!finite), " period(s) with a value missing for some strategy ",
            "(", work, " resamples all strategies over the same periods); ",
            sum(finite), " remain.")
  } else {
    message("Dropped ", sum(!finite), " period(s) with a value missing for some strategy; ",
            sum(finite), " remain for every pair (`incomplete = \"pairwise\"` keeps each ",
            "pair's own).")
  }
  universe$returns <- universe$returns[finite, , drop = FALSE]
  if (!is.null(universe$index)) universe$index <- universe$index[finite]
  universe
}
