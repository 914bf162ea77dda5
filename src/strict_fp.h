// Included first by every source file: every product and sum is rounded on
// its own, as R rounds it, whatever flags the library is built with. A build
// with -march=native (or -mfma) would otherwise let the compiler fuse
// multiply-adds and change last bits of results that must replay R's.
#ifndef CORVEX_STRICT_FP_H
#define CORVEX_STRICT_FP_H

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#endif
