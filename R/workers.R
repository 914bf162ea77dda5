# Pieces of work on the workers of the user's future plan: each piece gets
# all it needs as arguments, and what changes arithmetic travels with it.

# Each message the session sends to the worker of a socket cluster (the
# workers of plan(multisession) or plan(cluster)) waits for the worker's
# delayed acknowledgement, about 40 ms on Linux, unless the session's end
# of the socket has TCP_NODELAY. parallelly sets it on the workers' end
# only; the session's end gets it from options(socketOptions = "no-delay")
# set before the plan starts its workers. A future takes several messages
# to send, so on 4 to 8 workers this is most of the time of a screen or a
# short calibration: the user is told once per session.
socket_delay_hint <- function() {
  if (isTRUE(hints$socket_delay) || future::nbrOfWorkers() < 2 ||
      !inherits(future::plan("next"), "cluster") ||
      any(grepl("no-delay", getOption("socketOptions", ""), fixed = TRUE))) {
    return(invisible())
  }
  hints$socket_delay <- TRUE
  message("Each message to the workers of this socket plan can wait tens of milliseconds ",
          "for the network's delayed acknowledgement, which can cost more than the work: ",
          "set options(socketOptions = \"no-delay\") before future::plan() to send at ",
          "once. (Shown once per session.)")
}

hints <- new.env(parent = emptyenv())

# fun(payload, ...) for every payload, one future each on the current plan.
# `fun` lives in the package, which every worker loads, and gets all it
# needs as arguments: searching it for globals is not needed, and would
# cost tens of milliseconds per future. Each piece sets its own stream
# state, so the futures get no seeds.
#
# Options that change arithmetic travel with the pieces, so that a worker
# computes what the session would (matprod decides how R multiplies the
# matrices of ar.ols). A worker that dies takes the plan with it: the user
# is told what happened and what to do.
on_workers <- function(payloads, fun, ...) {
  socket_delay_hint()
  tryCatch(
    future.apply::future_lapply(payloads, on_worker, fun = fun,
                                arithmetic = list(matprod = getOption("matprod")), ...,
                                future.seed = NULL, future.packages = "corvex",
                                future.chunk.size = 1, future.globals = FALSE),
    FutureError = function(e) {
      abort("a worker of the future plan failed and its piece was lost (",
            conditionMessage(e), "). Start the plan again with future::plan() and repeat ",
            "the call.")
    }
  )
}

on_worker <- function(payload, fun, arithmetic, ...) {
  op <- options(arithmetic)
  on.exit(options(op))
  fun(payload, ...)
}
