# Reference values for prealign_test.cpp, from the pure-R search of
# R/prealign.R: its warps (old_warp(), bump_apply(), search_warp()), grid rows
# and misfits (grid_row(), lookup_misfit()) and leave-one-out templates
# (loo_template()), sourced without the package, so that nothing compiled
# runs. The loops that moved to compiled code (the warp tables of
# bump_table(), registered_grid(), the sums of pair_rms()) are written below
# as R/prealign.R had them before (git show 31d3651^:R/prealign.R).
# Every input is a multiple of a power of two, so that the C++ test builds
# the same doubles. Run from this folder: Rscript reference.R
pa_env <- new.env()
sys.source(file.path("..", "..", "..", "R", "prealign.R"), envir = pa_env)
for (f in c("old_warp", "bump_apply", "search_warp", "grid_row", "lookup_misfit",
            "loo_template")) {
  assign(f, get(f, envir = pa_env))
}

# bump_table()'s values (U x A) of the component (centre, left, right) at
# amplitudes `amps`, from the points x of [-1, 1], at the times u.
bump_values <- function(centre, left, right, amps, x, u) {
  W <- ifelse(x < 0, centre - left, right - centre)
  d <- min(centre - left, right - centre) * 0.649519052838329 * (1 - x^2)^2
  z <- centre + W * x
  from <- z - outer(d, amps)
  to <- z + outer(d, amps)
  span <- 4 * (right - left)
  A <- length(amps)
  U <- length(u)
  off <- rep((seq_len(A) - 1L) * span, each = length(x))
  fx <- as.vector(from) + off
  q <- rep(u, A) + rep((seq_len(A) - 1L) * span, each = U)
  i <- findInterval(q, fx, all.inside = TRUE)
  tv <- as.vector(to)
  w <- tv[i] + (tv[i + 1L] - tv[i]) / (fx[i + 1L] - fx[i]) * (q - fx[i])
  matrix(w, U, A)
}

registered_grid <- function(pa, W) {
  T <- pa$T
  N <- pa$N
  G <- pa$G
  span <- 2 * (pa$grid[G] - pa$grid[1L]) + max(W) - min(W)
  x <- as.vector(W) + rep((seq_len(N) - 1L) * span, each = T)
  q <- rep(pa$grid, N) + rep((seq_len(N) - 1L) * span, each = G)
  i <- findInterval(q, x, all.inside = TRUE)
  y <- as.vector(pa$y)
  j <- rep(seq_len(N), each = G)
  i <- pmin(pmax(i, (j - 1L) * T + 1L), j * T - 1L)
  v <- y[i] + (y[i + 1L] - y[i]) / (x[i + 1L] - x[i]) * (q - x[i])
  first <- (j - 1L) * T + 1L
  last <- j * T
  v[q <= x[first]] <- y[first][q <= x[first]]
  v[q >= x[last]] <- y[last][q >= x[last]]
  matrix(v, G, N)
}

# pair_rms()'s sum for curve m.
pair_sum <- function(pa, W, m) {
  T <- pa$T
  x <- as.vector(W)
  wm <- W[, m]
  ym <- pa$y[, m]
  i <- findInterval(x, wm, all.inside = TRUE)
  v <- ym[i] + (ym[i + 1L] - ym[i]) / (wm[i + 1L] - wm[i]) * (x - wm[i])
  v[x < wm[1L]] <- ym[1L]
  v[x > wm[T]] <- ym[T]
  d <- as.vector(pa$y) - v
  d[(m - 1L) * T + seq_len(T)] <- 0
  sum(d * d)
}

show <- function(name, x) {
  cat(name, " = {", paste(sprintf("%.17g", x), collapse = ", "), "};\n", sep = "")
}

# The problem: T = 6 points of N = 3 curves, curve j (0-based) at
# 0.25 i + 0.0625 j (or 0.25 i for all), values ((5i + 3j) mod 7) / 4; the
# template grid from -0.5 in steps 0.0625 (G = 41), templates
# ((3g + 5j) mod 13) / 8 at grid row g.
T <- 6L
N <- 3L
i <- 0:(T - 1L)
j <- 0:(N - 1L)
own <- outer(0.25 * i, 0.0625 * j, `+`)
shared <- matrix(0.25 * i, T, N)
y <- outer(5L * i, 3L * j, `+`) %% 7L / 4
G <- 41L
L <- outer(3L * (0:(G - 1L)), 5L * j, `+`) %% 13L / 8
setup <- function(time, older) {
  pa <- list(time = time, y = y, N = N, T = T, g0 = -0.5, h = 0.0625, G = G, K0 = 0L)
  if (older) {
    # The older components' table: U = 11 rows from -0.5 in steps 0.25,
    # u + (j + 1) ((g mod 3) - 1) / 64 at row g of curve j.
    U <- 11L
    g <- 0:(U - 1L)
    pa$K0 <- 1L
    pa$vgrid <- list(u0 = -0.5, h = 0.25, U = U)
    pa$vtab <- outer(g, j, function(g, j) -0.5 + 0.25 * g + 0.015625 * (j + 1) * ((g %% 3) - 1))
  }
  pa
}
# The newest component's table: U = 9 rows on [0.25, 1.25] (hu = 0.125),
# A = 5 amplitude columns from -0.8 in steps 0.4, value
# 0.25 + 0.125 r + 0.03125 (k - 2) r (8 - r) / 16 at row r, column k.
tab <- list(
  left = 0.25, right = 1.25, amax = 0.8, ha = 0.4, hu = 0.125, U = 9L, A = 5L,
  w = outer(0:8, 0:4, function(r, k) 0.25 + 0.125 * r + 0.03125 * (k - 2) * r * (8 - r) / 16)
)
# Four cells: the shifts and amplitudes of each curve (N x C).
S <- cbind(c(0, 0, 0), c(0.125, 0.125, -0.0625), c(-0.1875, -0.1875, -0.1875), c(0.25, 0, -0.25))
A <- cbind(c(0, 0, 0), c(0.3, 0.3, -0.5), c(0.7, -0.7, 0.7), c(-0.8, 0.8, 0.15))
cells <- function(pa, tab) {
  vapply(seq_len(ncol(S)), function(c) {
    w <- search_warp(pa, tab, S[, c], A[, c], seq_len(N))
    lookup_misfit(pa, L, as.vector(w), seq_len(N), as.vector(y))
  }, numeric(N))
}
cat("// cellmisfits(), N x C\n")
show("shared times, no warp tables", cells(setup(shared, FALSE), NULL))
show("shared times, the newest component", cells(setup(shared, FALSE), tab))
show("own times, the newest component", cells(setup(own, FALSE), tab))
show("own times, older components", cells(setup(own, TRUE), NULL))
show("own times, older and newest", cells(setup(own, TRUE), tab))

# Warped times W: curve j's own times plus ((i j) mod 3) / 64; the grid from
# -0.25 in steps 0.1875 (9 times).
W <- own + outer(i, j) %% 3L / 64
grid <- -0.25 + 0.1875 * (0:8)
pg <- list(y = y, N = N, T = T, G = length(grid), grid = grid)
cat("// gridvalues(), G x N, then leaveoneout()\n")
R <- registered_grid(pg, W)
show("values", R)
show("leave one out", loo_template(R))
cat("// pairsum() of curves 0, 1, 2\n")
show("pair sums", vapply(1:3, function(m) pair_sum(pg, W, m), numeric(1)))
cat("// bumpvalues(), U x A\n")
show("bump", bump_values(0.5, 0.25, 1, c(-0.75, 0, 0.5), -1 + 0.25 * (0:8),
                         0.25 + 0.125 * (0:6)))
