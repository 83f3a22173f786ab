# Turns the curves a user passes into two T x N matrices (points x curves) of
# times and values, checking everything the sampler relies on. The user's
# objects are only read.
as_curves <- function(y, time = NULL, columns = c("curve", "time", "value")) {
  if (is.data.frame(y)) {
    curves <- long_to_curves(y, columns)
    if (!is.null(time)) {
      bexolt_abort(
        "`time` must be NULL when `y` is a data frame: the times come from its time column.",
        "time"
      )
    }
  } else if (is.list(y) && !is.null(y$y) && !is.null(y$time)) {
    if (!is.null(time)) {
      bexolt_abort(
        "`time` must be NULL when `y` is a list holding `y` and `time`.",
        "time"
      )
    }
    curves <- matrix_to_curves(y$y, y$time)
  } else {
    curves <- matrix_to_curves(y, time)
  }
  check_curves(curves$time, curves$y, curves$time_arg)
  curves$time_arg <- NULL
  curves
}

matrix_to_curves <- function(y, time) {
  if (!is.numeric(y) || (!is.null(dim(y)) && length(dim(y)) != 2L)) {
    bexolt_abort(
      sprintf(
        paste0(
          "`y` must be a numeric matrix (points x curves), a long data frame ",
          "(curve, time, value) or a list with `y` and `time`, not %s."
        ),
        describe(y)
      ),
      "y"
    )
  }
  ym <- if (is.matrix(y)) y else matrix(y, ncol = 1L)
  storage.mode(ym) <- "double"
  check_finite(ym, "y")
  T <- nrow(ym)
  N <- ncol(ym)
  if (N < 2L) {
    bexolt_abort(
      sprintf("`y` must hold at least 2 curves (columns), not %d.", N),
      "y"
    )
  }
  if (T < 2L) {
    bexolt_abort(
      sprintf("`y` must hold at least 2 points (rows) per curve, not %d.", T),
      "y"
    )
  }
  if (is.null(time)) {
    tm <- matrix(as.double(seq_len(T)), T, N)
  } else {
    if (!is.numeric(time)) {
      bexolt_abort(
        sprintf(
          "`time` must be a numeric vector or matrix, not %s.", describe(time)
        ),
        "time"
      )
    }
    if (is.matrix(time)) {
      if (!identical(dim(time), dim(ym))) {
        bexolt_abort(
          sprintf(
            paste0(
              "`time` must have the dimensions of `y` (%d points x %d curves) when ",
              "it is a matrix, not %d x %d."
            ),
            T, N, nrow(time), ncol(time)
          ),
          "time"
        )
      }
      tm <- time
    } else {
      if (length(time) != T) {
        bexolt_abort(
          sprintf(
            "`time` must hold one time per row of `y` (%d), not %d.", T, length(time)
          ),
          "time"
        )
      }
      tm <- matrix(time, T, N)
    }
    storage.mode(tm) <- "double"
    check_finite(tm, "time")
  }
  names <- colnames(ym)
  if (is.null(names) || anyNA(names) || anyDuplicated(names)) {
    names <- as.character(seq_len(N))
  }
  dimnames(ym) <- dimnames(tm) <- NULL
  list(time = tm, y = ym, names = names, time_arg = "time")
}

long_to_curves <- function(data, columns) {
  if (!is.character(columns) || length(columns) != 3L || anyNA(columns)) {
    bexolt_abort(
      sprintf(
        "`columns` must name the curve, time and value columns (3 names), not %s.",
        describe(columns)
      ),
      "columns"
    )
  }
  missing <- setdiff(columns, names(data))
  if (length(missing) > 0L) {
    bexolt_abort(
      sprintf(
        "`y` must have the columns %s (see `columns`); missing: %s.",
        paste(columns, collapse = ", "), paste(missing, collapse = ", ")
      ),
      "y"
    )
  }
  id <- data[[columns[1]]]
  for (col in columns[2:3]) {
    if (!is.numeric(data[[col]])) {
      bexolt_abort(
        sprintf(
          "`y` column `%s` must be numeric, not %s.", col, describe(data[[col]])
        ),
        "y"
      )
    }
  }
  if (anyNA(id)) {
    bexolt_abort(
      sprintf("`y` column `%s` must not contain NA.", columns[1]),
      "y"
    )
  }
  levels <- if (is.factor(id)) levels(droplevels(id)) else unique(as.character(id))
  key <- factor(as.character(id), levels = levels)
  counts <- tabulate(key, nbins = length(levels))
  if (length(levels) < 2L) {
    bexolt_abort(
      sprintf("`y` must hold at least 2 curves, not %d.", length(levels)),
      "y"
    )
  }
  if (any(counts != counts[1])) {
    lo <- which.min(counts)
    hi <- which.max(counts)
    bexolt_abort(
      sprintf(
        paste0(
          "`y` must have the same number of points for every curve; curve \"%s\" has %d ",
          "and curve \"%s\" has %d."
        ),
        levels[lo], counts[lo], levels[hi], counts[hi]
      ),
      "y"
    )
  }
  T <- counts[1]
  idx <- split(seq_along(key), key)
  tm <- vapply(idx, function(i) as.double(data[[columns[2]]][i]), numeric(T))
  ym <- vapply(idx, function(i) as.double(data[[columns[3]]][i]), numeric(T))
  dim(tm) <- dim(ym) <- c(T, length(levels))
  check_finite(ym, "y", columns[3])
  check_finite(tm, "y", columns[2])
  if (T < 2L) {
    bexolt_abort(
      sprintf("`y` must hold at least 2 points per curve, not %d.", T),
      "y"
    )
  }
  list(
    time = tm, y = ym, names = levels,
    time_arg = sprintf("y` column `%s", columns[2])
  )
}

check_finite <- function(m, arg, column = NULL) {
  bad <- which(!is.finite(m))
  if (length(bad) > 0L) {
    first <- bad[1]
    point <- (first - 1L) %% nrow(m) + 1L
    curve <- (first - 1L) %/% nrow(m) + 1L
    where <- if (is.null(column)) arg else sprintf("%s column `%s`", arg, column)
    bexolt_abort(
      sprintf(
        "`%s` must not contain NA, NaN or Inf; found %s at point %d of curve %d.",
        where, format(m[first]), point, curve
      ),
      arg
    )
  }
  invisible(TRUE)
}

# Times strictly increasing within each curve; a value range over the first
# N-1 curves, from which the sampler takes its bounds for noise and weights.
check_curves <- function(tm, ym, arg = "time") {
  dt <- diff(tm)
  bad <- which(!(dt > 0), arr.ind = TRUE)
  if (length(bad) > 0L) {
    j <- bad[1, 2]
    i <- bad[bad[, 2] == j, 1][1] + 1L
    bexolt_abort(
      sprintf(
        paste0(
          "`%s` must increase strictly within each curve; curve %d has time %s at ",
          "point %d after %s."
        ),
        arg, j, format(tm[i, j]), i, format(tm[i - 1L, j])
      ),
      sub("`.*", "", arg)
    )
  }
  N <- ncol(ym)
  first <- ym[, seq_len(N - 1L), drop = FALSE]
  if (!(max(first) > min(first))) {
    bexolt_abort(
      sprintf(
        paste0(
          "`y` must vary over its first N-1 curves, from which the sampler takes its value ",
          "range; all %d of their values are %s."
        ),
        length(first), format(first[1])
      ),
      "y"
    )
  }
  invisible(TRUE)
}

# Time and value ranges as the sampler derives them: the first N-1 curves.
data_ranges <- function(tm, ym) {
  N <- ncol(ym)
  keep <- seq_len(N - 1L)
  tmin <- min(tm[1L, keep])
  tmax <- max(tm[nrow(tm), keep])
  ymin <- min(ym[, keep])
  ymax <- max(ym[, keep])
  list(
    tmin = tmin, tmax = tmax, trange = tmax - tmin,
    ymin = ymin, ymax = ymax, yrange = ymax - ymin
  )
}
