#ifndef BEXOLT_HOST_PREALIGN_H
#define BEXOLT_HOST_PREALIGN_H

#define R_NO_REMAP
#define STRICT_R_HEADERS
#include <Rinternals.h>

extern "C" {

// .Call entries of the pre-alignment's search (R/prealign.R), the same
// doubles as the vectorised R they replace.
//
// pacellsRC: the misfit (N x C) of every curve under each of C cells of its
// own shift S and newest amplitude A (N x C each): its times (T x N) plus
// the shift, through the older components' table `older` (U x N, or NULL;
// olderpar = u0, h) and the newest component's table `bump` (U x A, or NULL;
// bumppar = left, right, amax, ha, hu), read at the nearest row of the
// template grid (gridpar = g0, h, G) of its column of L (G x N): the mean
// over its points of the squared difference from its values y (T x N).
SEXP pacellsRC(SEXP time, SEXP y, SEXP L, SEXP S, SEXP A, SEXP bump, SEXP bumppar, SEXP older,
               SEXP olderpar, SEXP gridpar);

// patemplateRC: every curve's values (y, T x N) at its warped times (W,
// T x N) interpolated on the grid (G times), each end's value beyond it;
// with loo TRUE, column j is then the mean of the other curves' columns.
// Returns G x N.
SEXP patemplateRC(SEXP W, SEXP y, SEXP grid, SEXP loo);

// pabumpRC: bump_table()'s table (U x A) of the warp of the component
// par = (centre, left, right) at amplitudes `amps`, from the points x of
// [-1, 1] along the identity line, at the times u of [left, right].
SEXP pabumpRC(SEXP par, SEXP amps, SEXP x, SEXP u);

// papairsRC: for each curve m of `others` (1-based), the sum over every
// point of every other curve of the squared difference between its value
// and curve m's interpolated at its warped time (W, T x N).
SEXP papairsRC(SEXP W, SEXP y, SEXP others);
}

#endif  // BEXOLT_HOST_PREALIGN_H
