# The model's state as the library lays it out (src/model/state.h). theta of
# K components, P = (N+2)K+1 values, holds the centres, the left ends, the
# right ends, the amplitudes component by component (N-1 per component; the
# last curve's is minus their sum) and sigma last. Beside it go the N-1 free
# shifts (the last curve's is minus their sum), the B bump weights and the 3B
# bump points (left end, centre and right end of each bump in turn).

# theta of K components split into its blocks, and put back together.
split_theta <- function(theta, N, K) {
  A <- N - 1L
  list(
    centre = theta[seq_len(K)],
    left = theta[K + seq_len(K)],
    right = theta[2L * K + seq_len(K)],
    amp = matrix(theta[3L * K + seq_len(K * A)], nrow = K, ncol = A, byrow = TRUE),
    sigma = theta[length(theta)]
  )
}

join_theta <- function(parts) {
  c(parts$centre, parts$left, parts$right, as.vector(t(parts$amp)), parts$sigma)
}

# ---- the library's start ----------------------------------------------------

# Proposal scales of the library's set-up for a newest component: an eighth
# of the time range for its centre and ends, 0.1 for its amplitudes, and for
# the noise level of a first run a tenth of the value range.
newest_scales <- function(N, ranges) {
  list(position = 0.125 * ranges$trange, amp = rep(0.1, N - 1L), sigma = ranges$yrange / 10)
}

# The state and proposal scales from which the library starts a first run of
# one component from the data (interfaceRC): the component's centre in the
# middle of the time range and its ends a quarter of the range inside it,
# amplitudes and shifts 0, the noise level a tenth and each bump weight a
# twentieth of the value range, the bumps where the run starts them. This is
# the one copy in R; test-state.R checks that chains started from it are
# those the library starts from the data.
library_start <- function(model) {
  r <- model$ranges
  N <- model$N
  sc <- newest_scales(N, r)
  theta <- join_theta(list(
    centre = (r$tmax + r$tmin) * 0.5, left = r$tmin + 0.25 * r$trange,
    right = r$tmax - 0.25 * r$trange, amp = matrix(0, 1L, N - 1L), sigma = r$yrange / 10
  ))
  list(
    theta = theta, shift = rep(0, N - 1L), vweight = rep(r$yrange / 20, model$B),
    vbump = as.double(t(model$bumpstart)),
    scale = c(rep(sc$position, 3L), sc$amp, sc$sigma)
  )
}

# Proposal scales of a continued run: `theta` as given, the bump points and
# weights at the library's starting scales (a twentieth of the time and of
# the value range; the library does not report tuned values for them), and
# the adaptation state `adapt` carries (shift scales, the random walk's
# covariance and log scale; NULL: none).
start_scales <- function(theta, model, adapt = NULL) {
  list(
    theta = theta,
    vbump = rep(model$ranges$trange / 20, 3L * model$B),
    vweight = rep(model$ranges$yrange / 20, model$B),
    adapt = adapt
  )
}

# The parts of a chain's state that a run starts from (the height terms
# only with "scale").
state_parts <- c("theta", "shift", "vweight", "vbump", "offset", "logscale")

# The state of row `row` of a chain, with the chain's tuned scales and the
# adaptation state it ended with.
chain_state <- function(ch, row) {
  s <- list(
    theta = ch$theta[row, ], shift = ch$shift[row, ],
    vweight = ch$vweight[row, ], vbump = ch$vbump[row, ],
    scale = ch$tunedscale, adapt = ch$adapt
  )
  # With "scale", the free offsets and log scales of the row.
  if (!is.null(ch$offset)) {
    free <- seq_len(ncol(ch$offset) - 1L)
    s$offset <- ch$offset[row, free]
    s$logscale <- ch$logscale[row, free]
  }
  s
}

# The row of a chain with the highest log posterior (the first of ties).
# which.max() is empty when every value is NaN; the first row stands then.
best_row <- function(ch) {
  row <- which.max(ch$logpost)
  if (length(row)) row else 1L
}
