#ifndef BEXOLT_ALIGN_PREALIGN_H
#define BEXOLT_ALIGN_PREALIGN_H

// The inner loops of the pre-alignment's search (R/prealign.R), with the
// arithmetic of the vectorised R they replace, operation for operation, so
// that every misfit and template is the same double and the search takes the
// same path: sums over a curve's points accumulate in long double as
// colSums(), rowSums() and sum() do, interval searches pick the interval
// findInterval() picks, and index arithmetic is exact. Matrices are
// column-major (R's layout); the caller owns every array and the scratch.

// One component's warp tabulated on a regular grid, as bump_table() builds
// it: values w (U rows of times, A columns of amplitudes), the time range
// [left, right] it covers, the amplitude grid from -amax in steps ha and the
// time step hu.
struct Bumptable {
  const double* w;
  double left, right, amax, ha, hu;
  int U, A;
};

// The older components' warp of each curve on a regular grid of U times from
// u0 in steps h (U rows, one column per curve), as pa_setup() tabulates it.
struct Oldertable {
  const double* tab;
  double u0, h;
  int U;
};

// The template grid: G times from g0 in steps h.
struct Templategrid {
  double g0, h;
  int G;
};

// The misfit (N x C, into misfit) of every curve under each of C cells of its
// own shift S and newest amplitude A (N x C each): its times (T x N) plus the
// shift, through `older` (null: no older components) and `bump` (null: no
// newest component), read at the nearest row of the grid in its column of
// the templates L (G x N): the mean over its points of the squared difference
// from its values y (T x N). A time beyond the grid gives NaN. rows: T
// doubles of scratch.
void cellmisfits(const double* time, const double* y, int T, int N, const double* L,
                 const Templategrid& grid, const double* S, const double* A, int C,
                 const Bumptable* bump, const Oldertable* older, double* rows, double* misfit);

// Every curve's values y (T x N, T >= 2) at its increasing warped times W
// (T x N) interpolated at the G grid times into R (G x N), each end's value
// beyond it, as registered_grid() interpolates.
void gridvalues(const double* W, const double* y, int T, int N, const double* grid, int G,
                double* R);

// Replaces column j of R (G x N, N >= 2) by the mean of the other columns, as
// loo_template() does. rowsums: G long doubles of scratch.
void leaveoneout(double* R, int G, int N, long double* rowsums);

// bump_table()'s values (U x A, into w) of the warp of the component with the
// given centre and ends at the amplitudes amps, from the X >= 2 points x of
// [-1, 1] along the identity line, at the U increasing times u. fx and tv:
// X*A doubles of scratch each.
void bumpvalues(double centre, double left, double right, const double* amps, int A,
                const double* x, int X, const double* u, int U, double* fx, double* tv, double* w);

// pair_rms()'s sum for curve m (0-based): over every point of every curve,
// the squared difference between its value (y, T x N) and curve m's
// interpolated at its warped time (W, T x N, T >= 2), zero for curve m's own
// points, in long double as sum() adds.
double pairsum(const double* W, const double* y, int T, int N, int m);

#endif  // BEXOLT_ALIGN_PREALIGN_H
