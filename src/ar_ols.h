// The two numbers the automatic bandwidth takes from R's
// ar.ols(x, aic = FALSE, order.max = 1L): the autoregressive coefficient
// ("ar") and the innovation variance ("var.pred"), computed in compiled
// code along R's own path, so that they are R's values to the bit.
#ifndef CORVEX_AR_OLS_H
#define CORVEX_AR_OLS_H

namespace cvx {

// Fills ar and varPred and returns true when the computation is one that
// R's ar.ols makes through the same routines on the same values; returns
// false, leaving both alone, wherever R would take another path (values
// that are not finite or whose sums may overflow, a rank-deficient or
// computationally singular system, a non-default matrix product, series
// too short for the fit) or would warn or fail: the caller then asks R.
// `byBlas` says whether R's matrix products go through the BLAS (see
// matrixProductsByBlas); where they do not, R's fit takes other loops.
bool arOlsOrderOne(const double* x, int n, double* ar, double* varPred, bool byBlas);

// Whether R's matrix products go through the BLAS: options(matprod =
// "default"), R's own setting. Reads R's options, so on R's thread only.
bool matrixProductsByBlas();

}  // namespace cvx

#endif
