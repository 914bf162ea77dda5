// The extended-precision sums of the resample loop: the two-pass means of
// four interleaved columns, for whole resamples and for their blocks.
//
// Every mean is meanTwoPass's: the sum in row order from 0, divided by n,
// then corrected by the mean deviation. The sums are x87 additions, whose
// latency (about seven cycles) and single adder bound the resample loop, so
// the first pass of the next group always runs inside the correction pass
// of the current one. On x86-64 with GCC or Clang these loops are written
// in assembly: the compiler's x87 register allocation spills the
// accumulators to memory around every short loop, and an 80-bit spill costs
// about as much as the additions it interrupts. Elsewhere the same sums run
// as plain C++ (long double there may not be the x87 format, so results can
// differ between platforms, as they do for meanTwoPass itself).
//
// Rows hold four doubles (the two series and their squares, or their
// centred moments), so a block of rows is one contiguous run.
#ifndef CORVEX_EXTENDED_H
#define CORVEX_EXTENDED_H

#include <Rcpp.h>

#include <cfloat>

#include "means.h"

// The assembly keeps long doubles in the 80-bit x87 format, stored in 16
// bytes; a build with another layout (-mlong-double-64, say) takes the
// portable sums instead.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(CORVEX_PORTABLE_SUMS) && \
    LDBL_MANT_DIG == 64 && __SIZEOF_LONG_DOUBLE__ == 16
#define CORVEX_X87_ASSEMBLY 1
#endif

namespace cvx {

// The means of one group of four columns, as the two candidates that
// selectMean chooses from, and the first-pass sums carried from one
// resample to the next.
struct GroupMeans {
  long double sums[4];  // first-pass sums of the next resample (in: of this one)
  double plain[4];      // the first-pass means
  double corrected[4];  // the corrected means
};

// First-pass sums of the four columns of a resample whose block j starts at
// starts[j] (blockSize rows of four doubles each).
inline void firstPassSums(const double* const* starts, int blocks, int blockSize,
                          long double* sums) {
  long double s0 = 0.0L, s1 = 0.0L, s2 = 0.0L, s3 = 0.0L;
  for (int j = 0; j < blocks; ++j) {
    const double* row = starts[j];
    for (int k = 0; k < blockSize; ++k, row += 4) {
      s0 += row[0];
      s1 += row[1];
      s2 += row[2];
      s3 += row[3];
    }
  }
  sums[0] = s0;
  sums[1] = s1;
  sums[2] = s2;
  sums[3] = s3;
}

// The centred moments of the rows of a resample whose block j starts at
// starts[j], consecutively into `centred` (row minus moments, in double),
// with the sums of squared deviations of both series in row order added to
// ssq[0] and ssq[1].
inline void centreRows(const double* const* starts, int blocks, int blockSize,
                       const double* moments, double* centred, double* ssq) {
  double ssq1 = ssq[0], ssq2 = ssq[1];
  for (int j = 0; j < blocks; ++j) {
    const double* row = starts[j];
    for (int k = 0; k < blockSize; ++k, row += 4, centred += 4) {
      const double d1 = row[0] - moments[0], d2 = row[1] - moments[1];
      ssq1 += d1 * d1;
      ssq2 += d2 * d2;
      centred[0] = d1;
      centred[1] = d2;
      centred[2] = row[2] - moments[2];
      centred[3] = row[3] - moments[3];
    }
  }
  ssq[0] = ssq1;
  ssq[1] = ssq2;
}

#ifdef CORVEX_X87_ASSEMBLY

// Assembly notes. AT&T operand order throughout, and only forms whose
// meaning AT&T does not reverse: "fsub %st(k), %st" is st0 = st0 - st(k);
// "faddp %st, %st(k)" adds st0 into st(k) and pops. DIVIDE is "fdivl d" or,
// for a power-of-two count, the exact "fmull d" by its reciprocal; the count
// is a double, exact, so st0 / d is the long double quotient. The stack is
// written as [st0, st1, ...]. Every asm statement starts and ends with an
// empty stack. A group's means go to %[plain] and %[corrected], four
// doubles each.
//
// A group is corrected in two loops: columns 0 to 2 (three chains; with
// the four means and a scratch slot that fills the stack), then column 3
// together with the first pass of the next group (five chains).

// clang-format off
// [f0 f1 f2 f3] (first-pass sums) -> [s0 s1 s2 s3] (their quotients), the
// first-pass means stored, then three zero sums: [t0 t1 t2 s0 s1 s2 s3].
#define CORVEX_X87_DIVIDE_SUMS(DIVIDE)                                          \
  DIVIDE "fstl (%[plain])\n\t"                                                  \
  "fxch %%st(1)\n\t" DIVIDE "fstl 8(%[plain])\n\t fxch %%st(1)\n\t"             \
  "fxch %%st(2)\n\t" DIVIDE "fstl 16(%[plain])\n\t fxch %%st(2)\n\t"            \
  "fxch %%st(3)\n\t" DIVIDE "fstl 24(%[plain])\n\t fxch %%st(3)\n\t"            \
  "fldz\n\t fldz\n\t fldz\n\t"

// One row at (%[p],%[k]) into [t0 t1 t2 s0 s1 s2 s3].
#define CORVEX_X87_CORRECT_THREE                                                \
  "fldl (%[p],%[k])\n\t fsub %%st(4), %%st\n\t faddp %%st, %%st(1)\n\t"         \
  "fldl 8(%[p],%[k])\n\t fsub %%st(5), %%st\n\t faddp %%st, %%st(2)\n\t"        \
  "fldl 16(%[p],%[k])\n\t fsub %%st(6), %%st\n\t faddp %%st, %%st(3)\n\t"

// [t0 t1 t2 s0 s1 s2 s3] -> the corrected means 0 to 2 stored, then
// [t3 u0 u1 u2 u3 s3] with zero sums.
#define CORVEX_X87_FINISH_THREE(DIVIDE)                                         \
  DIVIDE "fadd %%st(3), %%st\n\t fstpl (%[corrected])\n\t"                      \
  DIVIDE "fadd %%st(3), %%st\n\t fstpl 8(%[corrected])\n\t"                     \
  DIVIDE "fadd %%st(3), %%st\n\t fstpl 16(%[corrected])\n\t"                    \
  "fstp %%st(0)\n\t fstp %%st(0)\n\t fstp %%st(0)\n\t"                          \
  "fldz\n\t fldz\n\t fldz\n\t fldz\n\t fldz\n\t"

// One row: column 3 at (%[p],%[k]) into t3, the next group's row at
// (%[q],%[k]) into u0 to u3, on [t3 u0 u1 u2 u3 s3].
#define CORVEX_X87_CORRECT_LAST_SUM_NEXT                                        \
  "fldl 24(%[p],%[k])\n\t fsub %%st(6), %%st\n\t faddp %%st, %%st(1)\n\t"       \
  "fldl (%[q],%[k])\n\t faddp %%st, %%st(2)\n\t"                                \
  "fldl 8(%[q],%[k])\n\t faddp %%st, %%st(3)\n\t"                               \
  "fldl 16(%[q],%[k])\n\t faddp %%st, %%st(4)\n\t"                              \
  "fldl 24(%[q],%[k])\n\t faddp %%st, %%st(5)\n\t"

// [t3 u0 u1 u2 u3 s3] -> the corrected mean 3 stored, then the next group's
// first-pass sums [u0 u1 u2 u3].
#define CORVEX_X87_FINISH_LAST(DIVIDE)                                          \
  DIVIDE "fadd %%st(5), %%st\n\t fstpl 24(%[corrected])\n\t"                    \
  "fstp %%st(4)\n\t fxch %%st(1)\n\t fxch %%st(2)\n\t fxch %%st(3)\n\t"

// The rows of a block, %[k] from 0 by 32 bytes to %[blockBytes].
#define CORVEX_X87_ROWS(LABEL, BODY)                                            \
  "xor %[k], %[k]\n" LABEL ":\n\t" BODY                                         \
  "add $32, %[k]\n\t cmp %[blockBytes], %[k]\n\t jne " LABEL "b\n\t"

// Whole resamples: block j of the current one starts at %[current][j], of
// the next one at %[next][j]; the sums come from and go back to %[sums].
#define CORVEX_RESAMPLE_MEANS_ASM(DIVIDE)                                       \
  "fldt 48(%[sums])\n\t fldt 32(%[sums])\n\t"                                   \
  "fldt 16(%[sums])\n\t fldt (%[sums])\n\t"                                     \
  CORVEX_X87_DIVIDE_SUMS(DIVIDE)                                                \
  "xor %[j], %[j]\n"                                                            \
  "1:\n\t mov (%[current],%[j],8), %[p]\n\t"                                    \
  CORVEX_X87_ROWS("2", CORVEX_X87_CORRECT_THREE)                                \
  "inc %[j]\n\t cmp %[blocks], %[j]\n\t jne 1b\n\t"                             \
  CORVEX_X87_FINISH_THREE(DIVIDE)                                               \
  "xor %[j], %[j]\n"                                                            \
  "3:\n\t mov (%[current],%[j],8), %[p]\n\t mov (%[next],%[j],8), %[q]\n\t"     \
  CORVEX_X87_ROWS("4", CORVEX_X87_CORRECT_LAST_SUM_NEXT)                        \
  "inc %[j]\n\t cmp %[blocks], %[j]\n\t jne 3b\n\t"                             \
  CORVEX_X87_FINISH_LAST(DIVIDE)                                                \
  "fstpt (%[sums])\n\t fstpt 16(%[sums])\n\t"                                   \
  "fstpt 32(%[sums])\n\t fstpt 48(%[sums])\n\t"

// Centres the row at (%[row],%[k]) into (DEST,%[k]): the two pairs less
// the moments in %xmm0 and %xmm1, and the squares of the first pair added
// to %xmm2, lane by lane (the two sums of squared deviations, row by row).
#define CORVEX_CENTRE_ROW(DEST)                                                 \
  "movupd (%[row],%[k]), %%xmm3\n\t subpd %%xmm0, %%xmm3\n\t"                   \
  "movupd 16(%[row],%[k]), %%xmm4\n\t subpd %%xmm1, %%xmm4\n\t"                 \
  "movupd %%xmm3, (" DEST ",%[k])\n\t movupd %%xmm4, 16(" DEST ",%[k])\n\t"     \
  "mulpd %%xmm3, %%xmm3\n\t addpd %%xmm3, %%xmm2\n\t"

// The blocks of a resample, block j's rows from %[starts][j], centred into
// consecutive blocks from %[p] while they are summed: block j + 1 is
// centred and summed while block j is corrected, so only block 0 has a
// loop of its own. The last block has no next one: its column 3 is
// corrected with the sums run over itself, and discarded.
#define CORVEX_BLOCK_MEANS_ASM(DIVIDE)                                          \
  "movupd (%[moments]), %%xmm0\n\t movupd 16(%[moments]), %%xmm1\n\t"           \
  "movupd (%[ssq]), %%xmm2\n\t"                                                 \
  "mov (%[starts]), %[row]\n\t"                                                 \
  "fldz\n\t fldz\n\t fldz\n\t fldz\n\t"                                         \
  CORVEX_X87_ROWS("0", CORVEX_CENTRE_ROW("%[p]")                                \
    "fldl (%[p],%[k])\n\t faddp %%st, %%st(1)\n\t"                              \
    "fldl 8(%[p],%[k])\n\t faddp %%st, %%st(2)\n\t"                             \
    "fldl 16(%[p],%[k])\n\t faddp %%st, %%st(3)\n\t"                            \
    "fldl 24(%[p],%[k])\n\t faddp %%st, %%st(4)\n\t")                           \
  "1:\n\t"                                                                      \
  "lea (%[p],%[blockBytes]), %[q]\n\t"                                          \
  CORVEX_X87_DIVIDE_SUMS(DIVIDE)                                                \
  CORVEX_X87_ROWS("2", CORVEX_X87_CORRECT_THREE)                                \
  CORVEX_X87_FINISH_THREE(DIVIDE)                                               \
  "dec %[blocks]\n\t jz 5f\n\t"                                                 \
  "add $8, %[starts]\n\t mov (%[starts]), %[row]\n\t"                           \
  CORVEX_X87_ROWS("3", CORVEX_CENTRE_ROW("%[q]") CORVEX_X87_CORRECT_LAST_SUM_NEXT) \
  CORVEX_X87_FINISH_LAST(DIVIDE)                                                \
  "mov %[q], %[p]\n\t add $32, %[plain]\n\t add $32, %[corrected]\n\t"          \
  "jmp 1b\n"                                                                    \
  "5:\n\t mov %[p], %[q]\n\t"                                                   \
  CORVEX_X87_ROWS("6", CORVEX_X87_CORRECT_LAST_SUM_NEXT)                        \
  CORVEX_X87_FINISH_LAST(DIVIDE)                                                \
  "fstp %%st(0)\n\t fstp %%st(0)\n\t fstp %%st(0)\n\t fstp %%st(0)\n\t"         \
  "movupd %%xmm2, (%[ssq])\n\t"
// clang-format on

#define CORVEX_X87_CLOBBERS                                                            \
  "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)", "xmm0", "xmm1", \
      "xmm2", "xmm3", "xmm4", "memory", "cc"

// Runs ASM(DIVIDE) with the count n of `divide` as the double d: a scaling
// by 1 / n when n is a power of two, a division otherwise.
#define CORVEX_X87_WITH_DIVISOR(divide, ASM, OUTPUTS, INPUTS)   \
  do {                                                          \
    if ((divide).powerOfTwo()) {                                \
      const double d = 1.0 / static_cast<double>((divide).n()); \
      __asm__ volatile(ASM("fmull %[d]\n\t")                    \
                       : OUTPUTS                                \
                       : INPUTS, [d] "m"(d)                     \
                       : CORVEX_X87_CLOBBERS);                  \
    } else {                                                    \
      const double d = static_cast<double>((divide).n());       \
      __asm__ volatile(ASM("fdivl %[d]\n\t")                    \
                       : OUTPUTS                                \
                       : INPUTS, [d] "m"(d)                     \
                       : CORVEX_X87_CLOBBERS);                  \
    }                                                           \
  } while (0)

// The means of the resample whose blocks start at current[j], from the
// first-pass sums in io.sums, which are replaced by those of the resample
// whose blocks start at next[j] (next may be current).
inline void resampleMeans(const double* const* current, const double* const* next,
                          int blocks, int blockSize, const Divisor& divide,
                          GroupMeans& io) {
  const double *p, *q;
  long j, k;
  const long blockBytes = 32L * blockSize, blockCount = blocks;
#define CORVEX_OUTPUTS [p] "=&r"(p), [q] "=&r"(q), [j] "=&r"(j), [k] "=&r"(k)
#define CORVEX_INPUTS                                                                   \
  [current] "r"(current), [next] "r"(next), [sums] "r"(io.sums), [plain] "r"(io.plain), \
      [corrected] "r"(io.corrected), [blockBytes] "r"(blockBytes),                      \
      [blocks] "r"(blockCount)
  CORVEX_X87_WITH_DIVISOR(divide, CORVEX_RESAMPLE_MEANS_ASM, CORVEX_OUTPUTS,
                          CORVEX_INPUTS);
#undef CORVEX_OUTPUTS
#undef CORVEX_INPUTS
}

// The block means of a resample whose block j starts at starts[j]: its
// rows centred (as centreRows does, into `centred`, adding to ssq), and the
// means of each block of centred rows, the first-pass ones into
// plain[4 j + c], the corrected ones into corrected[4 j + c].
inline void centredBlockMeans(const double* const* starts, int blocks, int blockSize,
                              const double* moments, const Divisor& divide,
                              double* centred, double* plain, double* corrected,
                              double* ssq) {
  const double *p = centred, *q, *row;
  long k, count = blocks;
  const long blockBytes = 32L * blockSize;
#define CORVEX_OUTPUTS                                                             \
  [p] "+r"(p), [q] "=&r"(q), [row] "=&r"(row), [k] "=&r"(k), [blocks] "+r"(count), \
      [starts] "+r"(starts), [plain] "+r"(plain), [corrected] "+r"(corrected)
#define CORVEX_INPUTS [blockBytes] "r"(blockBytes), [moments] "r"(moments), [ssq] "r"(ssq)
  CORVEX_X87_WITH_DIVISOR(divide, CORVEX_BLOCK_MEANS_ASM, CORVEX_OUTPUTS, CORVEX_INPUTS);
#undef CORVEX_OUTPUTS
#undef CORVEX_INPUTS
}

#else  // the same sums in C++

inline void resampleMeans(const double* const* current, const double* const* next,
                          int blocks, int blockSize, const Divisor& divide,
                          GroupMeans& io) {
  long double s[4], t[4] = {0.0L, 0.0L, 0.0L, 0.0L}, u[4] = {0.0L, 0.0L, 0.0L, 0.0L};
  for (int c = 0; c < 4; ++c) {
    s[c] = divide(io.sums[c]);
    io.plain[c] = static_cast<double>(s[c]);
  }
  for (int j = 0; j < blocks; ++j) {
    const double* row = current[j];
    const double* nextRow = next[j];
    for (int k = 0; k < blockSize; ++k, row += 4, nextRow += 4) {
      for (int c = 0; c < 4; ++c) {
        t[c] += row[c] - s[c];
        u[c] += nextRow[c];
      }
    }
  }
  for (int c = 0; c < 4; ++c) {
    io.corrected[c] = static_cast<double>(s[c] + divide(t[c]));
    io.sums[c] = u[c];
  }
}

inline void centredBlockMeans(const double* const* starts, int blocks, int blockSize,
                              const double* moments, const Divisor& divide,
                              double* centred, double* plain, double* corrected,
                              double* ssq) {
  centreRows(starts, blocks, blockSize, moments, centred, ssq);
  for (int j = 0; j < blocks; ++j, centred += 4 * blockSize) {
    long double s[4] = {0.0L, 0.0L, 0.0L, 0.0L}, t[4] = {0.0L, 0.0L, 0.0L, 0.0L};
    for (int k = 0; k < blockSize; ++k) {
      for (int c = 0; c < 4; ++c) s[c] += centred[4 * k + c];
    }
    for (int c = 0; c < 4; ++c) {
      s[c] = divide(s[c]);
      plain[4 * j + c] = static_cast<double>(s[c]);
    }
    for (int k = 0; k < blockSize; ++k) {
      for (int c = 0; c < 4; ++c) t[c] += centred[4 * k + c] - s[c];
    }
    for (int c = 0; c < 4; ++c) {
      corrected[4 * j + c] = static_cast<double>(s[c] + divide(t[c]));
    }
  }
}

#endif

}  // namespace cvx

#endif
