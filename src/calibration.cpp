// Block size calibration: fit a VAR(1) with intercept to the returns,
// simulate pseudo series driven by stationary-bootstrap residual rows, run
// the test on each for every candidate, and pick the candidate whose
// rejection rate lies closest to the nominal level.
// clang-format off
#include "strict_fp.h"  // first: it governs every function after it
// clang-format on

#include "calibration.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bootstrap.h"
#include "corvex.h"
#include "errors.h"
#include "frame.h"
#include "hac.h"
#include "linalg.h"
#include "resampling.h"
#include "stream.h"

namespace {

void requireValidArguments(Rcpp::IntegerVector blockSizes, int numResamples,
                           int meanBlockLength, int burnIn) {
  for (const int size : blockSizes) {
    if (size < 1) Rcpp::stop("every element of blockSizes must be a positive integer");
  }
  cvx::requireValidResampleCount(numResamples);
  cvx::requireValidMeanBlockLength(meanBlockLength);
  if (burnIn < 0) Rcpp::stop("burnIn must not be negative");
}

// R's `order` from the base namespace: ties keep their given order and NaN
// sorts last.
Rcpp::IntegerVector orderInR(const Rcpp::NumericVector& x) {
  Rcpp::RObject order(cvx::bindingInFrame(R_BaseNamespace, "order"));
  Rcpp::Shield<SEXP> call(Rf_lang2(order, x));
  Rcpp::RObject result(cvx::evalInR(call));
  return cvx::asIntegerVector(result);
}

// The autoregression the pseudo series follow: for a pair the VAR(1) with
// intercept, for one strategy its AR(1) with intercept (a1, b11; the
// other coefficients zero and unused).
struct VarModel {
  double a1, b11, b12, a2, b21, b22;
  Rcpp::NumericMatrix residuals;  // (T - 1) x 2, or (T - 1) x 1
};

VarModel fitVar(const Rcpp::NumericVector& r1, const Rcpp::NumericVector& r2,
                cvx::Diagnostics* diagnostics) {
  const int T = static_cast<int>(r1.size());
  const Rcpp::Range tail(1, T - 1), head(0, T - 2);
  const Rcpp::NumericVector ones(T, 1.0);
  const auto design = [&] {
    const Rcpp::NumericVector lag1 = r1[head], lag2 = r2[head], intercept = ones[head];
    return cbindCpp(intercept, cbindCpp(lag1, lag2));
  };
  const Rcpp::List fit1 = cvx::leastSquaresFit(r1[tail], design(), diagnostics);
  const Rcpp::List fit2 = cvx::leastSquaresFit(r2[tail], design(), diagnostics);
  const Rcpp::NumericVector c1 = fit1["coef"], c2 = fit2["coef"];
  VarModel model{c1[0], c1[1], c1[2], c2[0], c2[1], c2[2], Rcpp::NumericMatrix()};
  const Rcpp::NumericVector e1 = fit1["resid"], e2 = fit2["resid"];
  model.residuals = cbindCpp(e1, e2);
  return model;
}

VarModel fitAutoregression(const Rcpp::NumericVector& r, cvx::Diagnostics* diagnostics) {
  const int T = static_cast<int>(r.size());
  const Rcpp::Range tail(1, T - 1), head(0, T - 2);
  const Rcpp::NumericVector ones(T, 1.0);
  const Rcpp::NumericVector lag = r[head], intercept = ones[head];
  const Rcpp::List fit =
      cvx::leastSquaresFit(r[tail], cbindCpp(intercept, lag), diagnostics);
  const Rcpp::NumericVector c = fit["coef"], e = fit["resid"];
  VarModel model{c[0], c[1], 0.0, 0.0, 0.0, 0.0, Rcpp::NumericMatrix(e.size(), 1)};
  std::copy(e.begin(), e.end(), model.residuals.begin());
  return model;
}

// What a calibration counts: the rejections of every candidate, the pseudo
// series that were not finite, those whose bandwidth exceeded their sample,
// those whose moments were linearly dependent (singular) and those
// whose standard error's linear algebra warned; and the warnings of the
// autoregression fitted to the returns.
struct Counts {
  std::vector<double> rejections;
  int nonFinite = 0, noStandardError = 0, singular = 0, illConditioned = 0;
  std::vector<std::string> fitWarnings;
};

// The second column of a pair's series; none for one strategy's.
const double* secondOf(const Rcpp::NumericMatrix& series, cvx::Estimand estimand) {
  return estimand == cvx::Estimand::kDifference ? series.begin() + series.nrow()
                                                : nullptr;
}

bool allFinite(const Rcpp::NumericMatrix& m) {
  for (const double v : m) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// The words a pseudo series' tests draw, all candidates together; past a
// bound (16 MB of words for each of the two series in flight) the
// calibration runs its tests one at a time on the team instead.
std::int64_t testWords(int rows, const Rcpp::IntegerVector& blockSizes,
                       int numResamples) {
  std::int64_t words = 0;
  for (const int size : blockSizes)
    words += static_cast<std::int64_t>(rows / size) * numResamples;
  return words;
}
bool pipelineFits(int rows, const Rcpp::IntegerVector& blockSizes, int numResamples) {
  return testWords(rows, blockSizes, numResamples) <= (std::int64_t(1) << 22);
}

// One pseudo series in flight: its observed side and, per candidate, its
// rows laid out for the resample loop, the words its resamples drew and
// their statistics.
struct SeriesInFlight {
  bool tested = false;
  cvx::ObservedStatistic observed{};
  std::vector<std::vector<double>> rows;
  std::vector<std::vector<std::uint32_t>> drawn;
  std::vector<std::vector<double>> statistics;
};

// The calibration's pseudo series two at a time: while the team computes
// the resample statistics of every candidate of one pseudo series, R's
// thread simulates the next, computes its standard error and reads its
// tests' draws. Every draw is still made on R's thread in the order of the
// one-at-a-time loop (a pseudo series' stationary sequence, then its
// candidates' resamples in candidate order, then the next pseudo series),
// every statistic is the sequential loop's (statisticsOfDrawn), and the
// rejections are counted in resample order: the counts are those of one
// thread.
template <typename Simulate, typename Testable, typename Observe>
void countOnTeam(cvx::WorkerTeam& team, cvx::Estimand estimand,
                 std::vector<Rcpp::NumericMatrix>& pseudo,
                 const Rcpp::IntegerVector& blockSizes, int numResamples,
                 int numPseudoSeries, double level, double delta, Simulate& simulate,
                 Testable& testable, Observe& observe, Counts& counts) {
  const int J = static_cast<int>(blockSizes.size());
  const int T = pseudo[0].nrow();
  const int M = numResamples;
  SeriesInFlight slots[2];
  // Each thread's scratch, large enough for every candidate: none has more
  // than T blocks or T resampled rows.
  std::vector<cvx::ResampleBuffers> scratch(team.size());
  for (cvx::ResampleBuffers& work : scratch) {
    cvx::sizeScratch(T, 1, work);
    work.starts.resize(2 * static_cast<size_t>(T));
  }
  for (SeriesInFlight& slot : slots) {
    slot.rows.resize(J);
    slot.drawn.resize(J);
    slot.statistics.resize(J);
    for (int k = 0; k < J; ++k) {
      slot.drawn[k].resize(static_cast<size_t>(T / blockSizes[k]) * M);
      slot.statistics[k].resize(M);
    }
  }
  cvx::IndexStream stream(T);
  cvx::InterruptPoll poll;
  const std::int64_t wordsPerSeries = testWords(T, blockSizes, M);
  const auto prepare = [&](Rcpp::NumericMatrix& series, SeriesInFlight& slot) {
    simulate(series);
    slot.tested = J > 0 && testable(series);
    if (!slot.tested) return;
    slot.observed = observe(series);
    for (int k = 0; k < J; ++k) {
      cvx::prepareRows(series.begin(), secondOf(series, estimand), T, blockSizes[k],
                       slot.rows[k]);
      if (!slot.drawn[k].empty()) {
        stream.fill(slot.drawn[k].data(),
                    static_cast<std::int64_t>(slot.drawn[k].size()));
      }
    }
    poll.tick(wordsPerSeries * 4 + T);
  };
  // Tasks of consecutive resamples of one candidate, about eight per
  // thread and pseudo series, so that a series waits little for its
  // slowest task.
  const int pieces = std::max(1, std::min(M, (8 * team.size() + J - 1) / J));
  const cvx::IndexStream* reader = &stream;
  cvx::ResampleBuffers* workspace = scratch.data();
  // Tasks read plain copies: nothing of R crosses to the team's threads.
  const std::vector<int> sizeOf(blockSizes.begin(), blockSizes.end());
  const int* sizes = sizeOf.data();
  // Declared after every buffer a task reads: on an exception no task runs
  // any more before they go away.
  struct BatchGuard {
    cvx::WorkerTeam* team;
    ~BatchGuard() { team->cancel(); }
  } guard{&team};
  prepare(pseudo[0], slots[0]);
  for (int i = 0; i < numPseudoSeries; ++i) {
    SeriesInFlight& now = slots[i & 1];
    if (now.tested) {
      SeriesInFlight* series = &now;
      team.start(J * pieces, [=](int task, int worker) {
        const int k = task / pieces, piece = task % pieces;
        const int from = static_cast<int>(static_cast<std::int64_t>(M) * piece / pieces);
        const int to =
            static_cast<int>(static_cast<std::int64_t>(M) * (piece + 1) / pieces);
        cvx::statisticsOfDrawn(series->rows[k].data(), T, sizes[k], estimand, *reader,
                               series->drawn[k].data(), 0, from, to,
                               series->observed.difference, workspace[worker],
                               series->statistics[k].data());
      });
    }
    if (i + 1 < numPseudoSeries) prepare(pseudo[(i + 1) & 1], slots[(i + 1) & 1]);
    if (!now.tested) continue;
    team.finish();
    // As bootstrapPValue counts: NaN without an observed statistic or a
    // finite resample statistic, which never rejects.
    const double observedDistance =
        std::fabs(now.observed.difference - delta) / now.observed.standardError;
    for (int k = 0; k < J; ++k) {
      double count = 1.0;
      bool anyFinite = false;
      if (T / blockSizes[k] > 0) {
        for (const double statistic : now.statistics[k]) {
          if (std::fabs(statistic) >= observedDistance) count += 1.0;
          anyFinite = anyFinite || std::isfinite(statistic);
        }
      }
      const double p = (M > 0 && (std::isnan(observedDistance) || !anyFinite))
                           ? NAN
                           : count / (static_cast<double>(M) + 1.0);
      if (level >= p) counts.rejections[k] += 1;
    }
  }
}

// The interface's calibration (`interface`): a pseudo series whose
// automatic bandwidth exceeds its sample has no standard error and counts
// as not rejecting, the linear algebra's warnings are counted rather than
// echoed, and the bandwidth's autoregressions are compiled (seParzenPw's
// compiledAutoregression). Otherwise the standard error's refusal ends the
// calibration, as the original entry point always has.
// For one strategy (`estimand`), the same design in one dimension: an
// AR(1) with intercept, the one-strategy test, its observed Sharpe ratio
// as the null.
Counts countRejections(Rcpp::NumericMatrix returns, Rcpp::IntegerVector blockSizes,
                       double level, int numResamples, int numPseudoSeries,
                       int meanBlockLength, int burnIn, bool interface, int threads,
                       cvx::Estimand estimand = cvx::Estimand::kDifference) {
  cvx::Diagnostics diagnostics;
  cvx::Diagnostics* reported = interface ? &diagnostics : nullptr;
  // The fit to the returns themselves must succeed; a pseudo series that
  // happens to be degenerate then has no standard error, as one whose
  // bandwidth exceeds its sample.
  requireValidArguments(blockSizes, numResamples, meanBlockLength, burnIn);
  const int J = static_cast<int>(blockSizes.size());
  Counts counts;
  counts.rejections.assign(J, 0.0);
  const bool pair = estimand == cvx::Estimand::kDifference;
  const int columns = pair ? 2 : 1;
  if (returns.ncol() < columns) cvx::throwIndexOutOfBounds();
  const int T = returns.nrow();
  const double delta =
      pair ? sharpeRatioDiff(returns) : cvx::sharpeRatioOf(returns.begin(), T);
  const Rcpp::NumericVector r1(returns.begin(), returns.begin() + T);

  const int N = cvx::simulatedLength(T, burnIn);
  if (T < 1) cvx::throwIndexOutOfBounds();  // the first row starts the simulation
  std::vector<double> y1(N, 0.0), y2(pair ? N : 0, 0.0);
  y1[0] = returns(0, 0);
  if (pair) y2[0] = returns(0, 1);

  const VarModel model =
      pair ? fitVar(r1,
                    Rcpp::NumericVector(returns.begin() + T,
                                        returns.begin() + 2 * static_cast<R_xlen_t>(T)),
                    reported)
           : fitAutoregression(r1, reported);
  counts.fitWarnings.swap(diagnostics.warnings);
  diagnostics.singularIsNaN = interface;
  const double* e1 = model.residuals.begin();
  const double* e2 = pair ? e1 + model.residuals.nrow() : nullptr;

  std::vector<int> rows(static_cast<size_t>(N - 1));
  // The next pseudo series into `pseudo`: its stationary-bootstrap draws,
  // then the autoregression driven by the residual rows they pick.
  const auto simulate = [&](Rcpp::NumericMatrix& pseudo) {
    cvx::drawStationarySequence(T - 1, meanBlockLength, N - 1, rows.data());
    if (pair) {
      for (int t = 1; t < N; ++t) {
        const int source = rows[t - 1];
        const double u1 = e1[source - 1], u2 = e2[source - 1];
        const double p1 = y1[t - 1], p2 = y2[t - 1];
        y1[t] = ((model.b11 * p1 + model.a1) + model.b12 * p2) + u1;
        y2[t] = ((model.b21 * p1 + model.a2) + model.b22 * p2) + u2;
      }
      std::copy(y2.begin() + burnIn, y2.end(), pseudo.begin() + T);
    } else {
      for (int t = 1; t < N; ++t) {
        y1[t] = (model.b11 * y1[t - 1] + model.a1) + e1[rows[t - 1] - 1];
      }
    }
    std::copy(y1.begin() + burnIn, y1.end(), pseudo.begin());
  };
  // A pseudo series that left the numbers (an explosive fitted
  // autoregression) admits no test: it counts as not rejecting, as a NaN
  // p-value does, and its tests' draws are made all the same, so every
  // later pseudo series sees the stream it would have seen.
  const auto testable = [&](const Rcpp::NumericMatrix& pseudo) {
    if (allFinite(pseudo)) return true;
    ++counts.nonFinite;
    for (int k = 0; k < J; ++k) cvx::discardResampleDraws(T, blockSizes[k], numResamples);
    return false;
  };
  // Neither the observed difference nor its standard error depends on the
  // candidate block size: once per pseudo series serves every candidate.
  const auto observe = [&](const Rcpp::NumericMatrix& pseudo) {
    cvx::ObservedStatistic observed;
    observed.difference =
        pair ? sharpeRatioDiff(pseudo) : cvx::sharpeRatioOf(pseudo.begin(), T);
    observed.standardError = cvx::withJumpsAsExceptions([&] {
      return pair ? cvx::seParzenPw(pseudo, interface, interface, reported)
                  : cvx::seSharpeRatio(pseudo, interface, interface, reported);
    });
    if (diagnostics.singular) {
      // Its warnings were on the way to the failure, not a second finding.
      ++counts.singular;
      diagnostics.singular = false;
      diagnostics.warnings.clear();
    } else if (std::isnan(observed.standardError)) {
      ++counts.noStandardError;
    }
    if (!diagnostics.warnings.empty()) {
      ++counts.illConditioned;
      diagnostics.warnings.clear();
    }
    return observed;
  };

  // One team for every test of the calibration, none when no test
  // resamples. While it lives, every call that can raise an R error goes
  // through withJumpsAsExceptions, so that the team's threads are joined
  // on the way out.
  const bool work = numResamples > 1 && J > 0 && numPseudoSeries > 0;
  std::vector<Rcpp::NumericMatrix> pseudo{Rcpp::NumericMatrix(T, columns)};
  if (work && threads > 1 && pipelineFits(T, blockSizes, numResamples)) {
    pseudo.push_back(Rcpp::NumericMatrix(T, columns));
    const std::unique_ptr<cvx::WorkerTeam> team = cvx::teamOf(threads);
    if (team != nullptr) {
      countOnTeam(*team, estimand, pseudo, blockSizes, numResamples, numPseudoSeries,
                  level, delta, simulate, testable, observe, counts);
      return counts;
    }
  }
  cvx::ResampleBuffers buffers;
  const std::unique_ptr<cvx::WorkerTeam> team = cvx::teamOf(work ? threads : 1);
  for (int i = 0; i < numPseudoSeries; ++i) {
    simulate(pseudo[0]);
    if (J == 0 || !testable(pseudo[0])) continue;
    const cvx::ObservedStatistic observed = observe(pseudo[0]);
    for (int k = 0; k < J; ++k) {
      const double p = cvx::bootstrapPValue(
          pseudo[0].begin(), secondOf(pseudo[0], estimand), T, blockSizes[k],
          numResamples, delta, observed, buffers, nullptr, team.get());
      if (level >= p) counts.rejections[k] += 1;
    }
  }
  return counts;
}

}  // namespace

int cvx::simulatedLength(int rows, int burnIn) {
  const std::int64_t length = static_cast<std::int64_t>(rows) + burnIn;
  if (length > INT32_MAX) Rcpp::stop("burnIn is too large for the number of rows");
  return static_cast<int>(length);
}

Rcpp::List blockSizeCalibrate(Rcpp::NumericMatrix returns, Rcpp::IntegerVector blockSizes,
                              double level, int numResamples, int numPseudoSeries,
                              int meanBlockLength, int burnIn) {
  const Counts counts =
      countRejections(returns, blockSizes, level, numResamples, numPseudoSeries,
                      meanBlockLength, burnIn, false, 1);
  const int J = static_cast<int>(blockSizes.size());
  Rcpp::NumericVector rates(J), distances(J), candidates(J);
  for (int k = 0; k < J; ++k) {
    rates[k] = counts.rejections[k] / numPseudoSeries;
    distances[k] = std::fabs(rates[k] - level);
    candidates[k] = blockSizes[k];
  }
  const Rcpp::IntegerVector ordering = orderInR(distances);
  if (ordering.size() == 0) cvx::throwIndexOutOfBounds();
  const int first = ordering[0];
  if (first == NA_INTEGER || first < 1 || first > J) cvx::throwIndexOutOfBounds();
  return Rcpp::List::create(
      Rcpp::Named("Empirical.Rejection.Probs") = rbindCpp(candidates, rates),
      Rcpp::Named("b.optimal") = blockSizes[first - 1]);
}

namespace {

Rcpp::List listOfCounts(const Counts& counts) {
  return Rcpp::List::create(Rcpp::Named("rejections") = Rcpp::wrap(counts.rejections),
                            Rcpp::Named("non.finite") = counts.nonFinite,
                            Rcpp::Named("no.standard.error") = counts.noStandardError,
                            Rcpp::Named("singular") = counts.singular,
                            Rcpp::Named("ill.conditioned") = counts.illConditioned,
                            Rcpp::Named("warnings") = Rcpp::wrap(counts.fitWarnings));
}

}  // namespace

Rcpp::List calibrationCounts(Rcpp::NumericMatrix returns, Rcpp::IntegerVector blockSizes,
                             double level, int numResamples, int numPseudoSeries,
                             int meanBlockLength, int burnIn, int threads) {
  return listOfCounts(countRejections(returns, blockSizes, level, numResamples,
                                      numPseudoSeries, meanBlockLength, burnIn, true,
                                      threads));
}

Rcpp::List sharpeRatioCalibrationCounts(Rcpp::NumericMatrix returns,
                                        Rcpp::IntegerVector blockSizes, double level,
                                        int numResamples, int numPseudoSeries,
                                        int meanBlockLength, int burnIn, int threads) {
  return listOfCounts(countRejections(returns, blockSizes, level, numResamples,
                                      numPseudoSeries, meanBlockLength, burnIn, true,
                                      threads, cvx::Estimand::kSharpeRatio));
}
