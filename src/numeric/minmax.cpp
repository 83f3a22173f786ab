#include "numeric/fparith.h"  // first: no fused multiply-adds

#include "bexolt.h"

extern "C" int imin(int a, int b) { return a > b ? b : a; }
extern "C" int imax(int a, int b) { return a < b ? b : a; }

// With NaN or equal arguments mind yields its second and maxd its first.
extern "C" double mind(double a, double b) { return b > a ? a : b; }
extern "C" double maxd(double a, double b) { return b > a ? b : a; }
