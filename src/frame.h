// The frame every .Call entry point follows: argument conversion, one
// random-number scope per call, translation of every exception into an R
// condition, and protected evaluation of R functions called from inside.
#ifndef CORVEX_FRAME_H
#define CORVEX_FRAME_H

#include <Rcpp.h>
// After Rcpp.h, which brings the R types it declares with.
#include <R_ext/GraphicsEngine.h>  // R_interrupts_suspended, R_interrupts_pending

#include <cstdint>
#include <exception>

namespace cvx {

// Conversion rules. Accepted R types are logical, integer, double, complex
// and raw vectors; anything else is "not compatible with requested type".
int asScalarInt(SEXP x);                      // length must be exactly 1, tested first
double asScalarDouble(SEXP x);                // likewise
Rcpp::NumericMatrix asNumericMatrix(SEXP x);  // needs a dim of length 2
Rcpp::IntegerVector asIntegerVector(SEXP x);  // any length and attributes
Rcpp::NumericVector asNumericVector(SEXP x);  // any length and attributes

// Where a size may come out negative, R refuses it with its own allocation
// error; asking R inside unwindProtect lets that error reach the caller
// without skipping C++ destructors.
void requireAllocatable(SEXPTYPE type, R_xlen_t length);

// Evaluates `call` in the global environment inside
// tryCatch(evalq(call, globalenv()), error = identity, interrupt = identity).
// An R error becomes an exception with the condition's message unchanged
// (class "Rcpp::eval_error"); an interrupt becomes Rcpp's interrupt
// exception; warnings pass through to R.
SEXP evalInR(SEXP call);

// The function bound to `name` in the frame of `env` itself (no enclosing
// frames), a promise forced; R_UnboundValue when there is no binding.
SEXP bindingInFrame(SEXP env, const char* name);

// Runs `f` (which returns a value) so that an R error jumping out of it,
// an allocation failing say, reaches the caller as Rcpp's
// LongjumpException: the C++ frames around the call then unwind (a worker
// team joins its threads) before the frame resumes the jump. Frames inside
// `f` are still jumped over, so `f` should be a short call into R or into
// code whose only resources are R objects. Exceptions from `f` pass
// through unchanged.
template <typename F>
auto withJumpsAsExceptions(F&& f) -> decltype(f()) {
  decltype(f()) result{};
  std::exception_ptr failure;
  Rcpp::unwindProtect([&]() -> SEXP {
    try {
      result = f();
    } catch (...) {
      failure = std::current_exception();
    }
    return R_NilValue;
  });
  if (failure) std::rethrow_exception(failure);
  return result;
}

// Long loops poll R for a pending interrupt once per `every` units of work
// (rows or draws: a few milliseconds' worth), so Ctrl-C stops them within a
// fraction of a second. Rcpp's check raises the interrupt exception that
// the frame turns back into R's interrupt, after the random-number scope has
// stored the draws made so far.
// While interrupts are held back (InterruptsHeld), R does not act on one,
// so the poll takes a pending interrupt itself.
class InterruptPoll {
 public:
  explicit InterruptPoll(std::int64_t every = std::int64_t(1) << 20)
      : every_(every), left_(every) {}
  void tick(std::int64_t work) {
    left_ -= work;
    if (left_ <= 0) {
      left_ = every_;
      if (R_interrupts_suspended) {
        if (R_interrupts_pending) throw Rcpp::internal::InterruptedException();
      } else {
        Rcpp::checkUserInterrupt();
      }
    }
  }

 private:
  std::int64_t every_, left_;
};

// Holds R's interrupts back for its lifetime, on R's thread. R acts on a
// pending interrupt at the end of every garbage collection, so any
// allocation (a stored generator state, the token of an unwind-protected
// call) can jump out of the compiled code at that moment, past every C++
// frame up to the caller's R context: a worker team's owner would never
// join its threads. With interrupts held, an interrupt stays pending until
// a poll takes it (an exception, which unwinds) or, once released, R does.
// Releasing does not act on it: the frame hands it to R after every C++
// object is gone.
class InterruptsHeld {
 public:
  InterruptsHeld() : previous_(R_interrupts_suspended) { R_interrupts_suspended = TRUE; }
  ~InterruptsHeld() { R_interrupts_suspended = previous_; }
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  Rboolean previous_;
};

namespace frame {
enum class Outcome { value, interrupt, error, longjump };
// Builds the R condition for a caught exception (elements "message", "call",
// "cppstack"; class c(<exception class>, "C++Error", "error", "condition")).
SEXP conditionFor(const std::exception& ex);
SEXP unknownErrorCondition();
// Finishes the call once every C++ object of the frame is gone: returns the
// value, or signals the interrupt or error to R (which does not return).
SEXP finish(Outcome outcome, SEXP payload);
}  // namespace frame

// A base function by name, from the base namespace: what users bind in
// the global environment never replaces the frame's own calls.
SEXP baseFunction(const char* name);

// Runs `body` (returning an R object) inside the random-number scope. The
// scope is left on every path, also while unwinding from an exception, so
// the generator state with every draw made so far is stored back into R.
// No C++ object with a destructor is alive when R's error is raised.
// Without `scoped`, the body opens a scope itself where it draws, so a call
// that draws nothing neither reads nor creates R's seed.
template <typename Body>
SEXP callInFrame(Body&& body, bool scoped = true) {
  frame::Outcome outcome = frame::Outcome::value;
  SEXP payload = R_NilValue;
  try {
    Rcpp::RObject holder;
    if (scoped) {
      Rcpp::RNGScope scope;
      holder = body();
    } else {
      holder = body();
    }
    payload = PROTECT(static_cast<SEXP>(holder));
  } catch (Rcpp::internal::InterruptedException&) {
    outcome = frame::Outcome::interrupt;
  } catch (Rcpp::LongjumpException& jump) {
    outcome = frame::Outcome::longjump;
    payload = jump.token;
  } catch (std::exception& ex) {
    outcome = frame::Outcome::error;
    payload = PROTECT(frame::conditionFor(ex));
  } catch (...) {
    outcome = frame::Outcome::error;
    payload = PROTECT(frame::unknownErrorCondition());
  }
  return frame::finish(outcome, payload);
}

}  // namespace cvx

#endif
