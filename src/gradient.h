// The gradient of the Sharpe ratio difference in the four moments, the one
// formula the observed standard error and every resample's share.
#ifndef CORVEX_GRADIENT_H
#define CORVEX_GRADIENT_H

#include <cmath>

namespace cvx {

// The gradient of mu1 / sqrt(gamma1 - mu1^2) - mu2 / sqrt(gamma2 - mu2^2)
// with respect to (mu1, mu2, gamma1, gamma2), for the observed statistic
// and for every resample alike.
// Each strategy's half of it depends on that strategy alone: the first's
// is (g[0], g[2]), the second's (g[1], g[3]).
inline void gradientOfFirst(double mu, double gamma, double* g0, double* g2) {
  const double q = gamma - mu * mu, r = q * std::sqrt(q);
  *g0 = gamma / r;
  *g2 = (mu * -0.5) / r;
}
inline void gradientOfSecond(double mu, double gamma, double* g1, double* g3) {
  const double q = gamma - mu * mu, r = q * std::sqrt(q);
  *g1 = (-gamma) / r;
  *g3 = (mu * 0.5) / r;
}
inline void sharpeDifferenceGradient(double mu1, double mu2, double gamma1, double gamma2,
                                     double* g) {
  gradientOfFirst(mu1, gamma1, &g[0], &g[2]);
  gradientOfSecond(mu2, gamma2, &g[1], &g[3]);
}

}  // namespace cvx

#endif
