# Turns the curves a user passes into two T x N matrices (points x curves) of
# times and values, checking everything the sampler relies on. The user's
# objects are only read; every change made to the data (missing values
# dropped or filled) is reported in a message.
as_curves <- function(y, time = NULL, columns = c("curve", "time", "value"),
                      na_action = c("error", "drop", "interpolate", "skip")) {
  na_action <- match_na_action(na_action)
  if (is.data.frame(y)) {
    if (!is.null(time)) {
      bexolt_abort(
        "`time` must be NULL when `y` is a data frame: the times come from its time column.",
        "time"
      )
    }
    curves <- long_to_curves(y, columns, na_action)
  } else if (is.list(y) && !is.null(y$y) && !is.null(y$time)) {
    if (!is.null(time)) {
      bexolt_abort(
        "`time` must be NULL when `y` is a list holding `y` and `time`.",
        "time"
      )
    }
    curves <- matrix_to_curves(y$y, y$time, na_action)
  } else {
    curves <- matrix_to_curves(y, time, na_action)
  }
  check_curves(curves$time, curves$y, curves$time_arg)
  check_flat_curves(curves$time, curves$y, curves$names, drop_hint(y, columns))
  curves$time_arg <- NULL
  curves
}

# How to leave curves out of the user's `y`, as a sentence for messages:
# a function of the curves' names and column indices.
drop_hint <- function(y, columns) {
  them <- function(n) if (n == 1L) "it" else "them"
  if (is.data.frame(y)) {
    return(function(names, idx) {
      sprintf(
        "Leave %s out of the rows of `y`, e.g. `y[!y$%s %%in%% c(%s), ]`.",
        them(length(names)), columns[1], paste0("\"", names, "\"", collapse = ", ")
      )
    })
  }
  inlist <- is.list(y) && !is.null(y$y)
  m <- if (inlist) y$y else y
  named <- is.matrix(m) && !is.null(colnames(m)) && !anyNA(colnames(m)) &&
    !anyDuplicated(colnames(m))
  where <- if (inlist) "`y$y` and `y$time`" else "`y` (and of `time` when it is a matrix)"
  arg <- if (inlist) "y$y" else "y"
  function(names, idx) {
    pick <- if (named) {
      sprintf("%s[, !colnames(%s) %%in%% c(%s)]", arg, arg,
        paste0("\"", names, "\"", collapse = ", "))
    } else if (length(names) == 1L) {
      sprintf("%s[, -%s]", arg, names)
    } else {
      sprintf("%s[, -c(%s)]", arg, paste(names, collapse = ", "))
    }
    sprintf("Leave %s out of the columns of %s, e.g. `%s`.", them(length(names)), where, pick)
  }
}

match_na_action <- function(na_action) {
  choices <- c("error", "drop", "interpolate", "skip")
  if (identical(na_action, choices) || identical(na_action, choices[1:3])) {
    return("error")
  }
  if (!is.character(na_action) || length(na_action) != 1L || !(na_action %in% choices)) {
    bexolt_abort(
      sprintf(
        paste0(
          "`na_action` must be one of \"error\", \"drop\", \"interpolate\" and \"skip\", ",
          "not %s."
        ),
        describe(na_action)
      ),
      "na_action"
    )
  }
  na_action
}

matrix_to_curves <- function(y, time, na_action = "error") {
  if (!is.numeric(y) && !(is.logical(y) && all(is.na(y))) ||
    (!is.null(dim(y)) && length(dim(y)) != 2L)) {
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
  T <- nrow(ym)
  N <- ncol(ym)
  check_sizes(ym, "y", "columns", "rows")
  check_orientation(ym, time)
  unit <- NULL
  if (!is.null(time) && !is.matrix(time)) {
    dated <- time_numbers(time)
    time <- dated$time
    unit <- dated$unit
    check_shared_time(time, ym)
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
  }
  check_finite(ym, "y")
  check_finite(tm, "time")
  names <- colnames(ym)
  if (is.null(names) || anyNA(names) || anyDuplicated(names)) {
    names <- as.character(seq_len(N))
  }
  dimnames(ym) <- dimnames(tm) <- NULL
  curves <- resolve_missing(
    list(time = tm, y = ym, names = names), na_action,
    value_arg = "y", time_arg = "time"
  )
  check_sizes(curves$y, "y", "columns", "rows")
  curves$labels <- c(time = time_label("time", unit), value = "value")
  curves$time_arg <- "time"
  curves
}

# Times given as dates or date-times, as numbers counted from the first of
# them: days for a Date, seconds for a date-time (POSIXct or POSIXlt), and a
# difftime in its own units. Returns the times and their unit (NULL for
# plain numbers, which are returned as given); the unit names the time axis
# of the fit (fit$model$labels).
time_numbers <- function(time) {
  if (inherits(time, "Date") || inherits(time, "POSIXt")) {
    if (inherits(time, "POSIXt")) time <- as.POSIXct(time)
    known <- time[!is.na(time)]
    if (length(known) == 0L) {
      return(list(time = as.numeric(unclass(time)), unit = NULL))
    }
    origin <- min(known)
    if (inherits(time, "Date")) {
      unit <- sprintf("days since %s", format(origin))
    } else {
      unit <- sprintf("seconds since %s", format(origin, "%Y-%m-%d %H:%M:%S %Z"))
    }
    return(list(time = as.numeric(unclass(time)) - as.numeric(unclass(origin)), unit = unit))
  }
  if (inherits(time, "difftime")) {
    return(list(time = as.numeric(time), unit = units(time)))
  }
  list(time = time, unit = NULL)
}

# The label of the time axis: the name of the times and their unit.
time_label <- function(name, unit) {
  if (is.null(unit)) name else sprintf("%s (%s)", name, unit)
}

# Refuses missing values in a `time` that all curves share, before
# `na_action` is applied: dropping the curves that hold them would drop
# every curve, and missing times cannot be interpolated. The rows can only
# be left out of both `y` and `time`.
check_shared_time <- function(time, ym) {
  if (!is.numeric(time) || length(time) != nrow(ym) || !anyNA(time)) {
    return(invisible(TRUE))
  }
  rows <- which(is.na(time))
  bexolt_abort(
    sprintf(
      paste0(
        "`time` has missing values (NA) at row%s %s; as `time` is shared by all curves, ",
        "neither `na_action = \"drop\"` (which would leave out every curve) nor ",
        "`na_action = \"interpolate\"` (which fills values, not times) can help. Give ",
        "those times, or leave those rows out of both: ",
        "`keep <- !is.na(time); bexolt(y[keep, ], time[keep])`."
      ),
      if (length(rows) > 1L) "s" else "",
      paste0(paste(utils::head(rows, 6L), collapse = ", "), if (length(rows) > 6L) ", ..." else "")
    ),
    "time"
  )
}

# A matrix of curves has one row per time point and one column per curve.
# Refuses one whose `time` fits its columns rather than its rows, and one
# with more curves than points when no `time` confirms the orientation.
check_orientation <- function(ym, time) {
  T <- nrow(ym)
  N <- ncol(ym)
  if (is.matrix(time) && !identical(dim(time), dim(ym)) &&
    identical(dim(time), rev(dim(ym)))) {
    bexolt_abort(
      sprintf(
        paste0(
          "`y` and `time` look transposed against each other: `y` is %d x %d and `time` ",
          "is %d x %d. Both take one row per time point and one column per curve; ",
          "transpose the one that holds curves in rows with t()."
        ),
        T, N, nrow(time), ncol(time)
      ),
      "time"
    )
  }
  if (!is.null(time) && !is.matrix(time) && length(time) != T && length(time) == N) {
    bexolt_abort(
      sprintf(
        paste0(
          "`y` looks transposed: `time` has %d values, as many as `y` has columns, ",
          "but `y` has %d rows. bexolt() takes one row per time point and one column ",
          "per curve; pass t(y)."
        ),
        length(time), T
      ),
      "y"
    )
  }
  if (is.null(time) && N > T && T >= 2L) {
    bexolt_abort(
      sprintf(
        paste0(
          "`y` may be transposed: it has %d rows and %d columns, which bexolt() reads as ",
          "%d curves of %d points each (one row per time point, one column per curve). ",
          "If the curves are in rows, pass t(y); if they are in columns, pass their ",
          "times as `time` to confirm."
        ),
        T, N, N, T
      ),
      "y"
    )
  }
  invisible(TRUE)
}

check_sizes <- function(ym, arg, curves_in = NULL, points_in = NULL) {
  where <- function(word) if (is.null(word)) "" else sprintf(" (%s)", word)
  if (ncol(ym) < 2L) {
    bexolt_abort(
      sprintf("`%s` must hold at least 2 curves%s, not %d.", arg, where(curves_in), ncol(ym)),
      arg
    )
  }
  if (nrow(ym) < 2L) {
    bexolt_abort(
      sprintf(
        "`%s` must hold at least 2 points%s per curve, not %d.", arg, where(points_in),
        nrow(ym)
      ),
      arg
    )
  }
  invisible(TRUE)
}

long_to_curves <- function(data, columns, na_action = "error") {
  check_long_columns(data, columns)
  id <- data[[columns[1]]]
  levels <- curve_ids(id)
  key <- factor(as.character(id), levels = levels)
  dated <- time_numbers(data[[columns[2]]])
  tcol <- as.double(dated$time)
  vcol <- as.double(data[[columns[3]]])
  # Rows of a curve in time order, rows without a time last.
  idx <- lapply(split(seq_along(key), key), function(i) i[order(tcol[i], na.last = TRUE)])
  if (length(levels) < 2L) {
    bexolt_abort(
      sprintf("`y` must hold at least 2 curves, not %d.", length(levels)),
      "y"
    )
  }
  check_repeated_times(idx, tcol, levels, columns)
  idx <- equal_counts(idx, levels, na_action)
  levels <- names(idx)
  T <- length(idx[[1L]])
  tm <- vapply(idx, function(i) tcol[i], numeric(T))
  ym <- vapply(idx, function(i) vcol[i], numeric(T))
  dim(tm) <- dim(ym) <- c(T, length(levels))
  check_finite(ym, "y", columns[3])
  check_finite(tm, "y", columns[2])
  curves <- resolve_missing(
    list(time = tm, y = ym, names = levels), na_action,
    value_arg = sprintf("y` column `%s", columns[3]),
    time_arg = sprintf("y` column `%s", columns[2])
  )
  check_sizes(curves$y, "y")
  curves$labels <- c(time = time_label(columns[2], dated$unit), value = columns[3])
  curves$time_arg <- sprintf("y` column `%s", columns[2])
  curves
}

# Refuses a long data frame without the curve, time and value columns that
# `columns` names, with times or values that are not numbers, or with rows
# of no curve.
check_long_columns <- function(data, columns) {
  if (!is.character(columns) || length(columns) != 3L || anyNA(columns)) {
    bexolt_abort(
      sprintf(
        "`columns` must name the curve, time and value columns (3 names), not %s.",
        describe(columns)
      ),
      "columns"
    )
  }
  check_wide(data, columns)
  check_columns(data, columns, "y", " (see `columns`)")
  for (col in columns[2:3]) {
    x <- data[[col]]
    if (col == columns[2]) x <- time_numbers(x)$time
    if (!is.numeric(x) && !(is.logical(x) && all(is.na(x)))) {
      bexolt_abort(
        sprintf(
          "`y` column `%s` must be numeric, not %s.", col, describe(x)
        ),
        "y"
      )
    }
  }
  if (anyNA(data[[columns[1]]])) {
    bexolt_abort(
      sprintf(
        "`y` column `%s` must not contain NA: every row must say which curve it belongs to.",
        columns[1]
      ),
      "y"
    )
  }
  invisible(TRUE)
}

# Refuses a wide data frame, one numeric column per curve and none of the
# columns of a long frame, with the conversion to a matrix that bexolt()
# reads as curves.
check_wide <- function(data, columns) {
  numeric <- vapply(data, is.numeric, logical(1))
  named <- c(columns, "curve", "time", "value")
  if (any(named %in% names(data)) || length(numeric) < 2L || !all(numeric)) {
    return(invisible(TRUE))
  }
  bexolt_abort(
    sprintf(
      paste0(
        "`y` looks like a wide data frame (%d numeric columns, one per curve?) but is read ",
        "as a long one, with the columns %s (see `columns`), which it does not have. ",
        "Pass the curves as a matrix, `as.matrix(y)`, with their times as `time`; or name ",
        "its curve, time and value columns in `columns` if it is a long frame."
      ),
      ncol(data), paste(columns, collapse = ", ")
    ),
    "y"
  )
}

# Refuses a curve of a long data frame that has more rows than the others
# and whose times repeat: its rows are most likely those of two curves under
# one id. (A time repeated in a curve of the usual length is refused later,
# as times that do not increase.) `idx` holds the rows of each curve (named
# by `levels`) in time order, `tcol` the times.
check_repeated_times <- function(idx, tcol, levels, columns) {
  counts <- lengths(idx)
  for (j in which(counts > min(counts))) {
    t <- tcol[idx[[j]]]
    t <- t[!is.na(t)]
    rep <- duplicated(t)
    if (!any(rep)) next
    first <- t[rep][1L]
    bexolt_abort(
      sprintf(
        paste0(
          "`y`: the times of curve \"%s\" repeat: it has %d rows, and %d of its times ",
          "appear more than once (time %s appears %d times). Each value of column `%s` ",
          "must name one curve; if the rows of several curves share an id, give each ",
          "curve an id of its own."
        ),
        levels[j], length(idx[[j]]), length(unique(t[rep])), format(first),
        sum(t == first), columns[1]
      ),
      "y"
    )
  }
  invisible(TRUE)
}

# The rows of each curve of a long data frame (`idx`, one vector per curve
# id in `levels`), named by the ids, when every curve has as many as the
# longest. Shorter curves are refused, or with `na_action = "drop"` left
# out, which is reported.
equal_counts <- function(idx, levels, na_action) {
  names(idx) <- levels
  counts <- lengths(idx, use.names = FALSE)
  if (all(counts == max(counts))) {
    return(idx)
  }
  short <- which(counts < max(counts))
  if (na_action != "drop") {
    full <- which.max(counts)
    bexolt_abort(
      sprintf(
        paste0(
          "`y` must have the same number of points for every curve (their times may ",
          "differ); curve \"%s\" has %d and curve \"%s\" has %d%s. If rows with missing ",
          "values were removed, keep them with the value NA and pass ",
          "`na_action = \"skip\"` (or `\"interpolate\"`), or pass `na_action = \"drop\"` to ",
          "leave out the curves with fewer points."
        ),
        levels[short[1]], counts[short[1]], levels[full], counts[full],
        if (length(short) > 1L) sprintf(" (%d curves have fewer)", length(short)) else ""
      ),
      "y"
    )
  }
  report_change(sprintf(
    "left out %s with fewer points than the others (%d): %s.",
    plural_curves(length(short)), max(counts), name_list(levels[short])
  ))
  idx[-short]
}

# Refuses a data frame `data` (the argument `arg`) that lacks any of the
# columns `need`, naming them all and the missing ones; `see` follows the
# list of names.
check_columns <- function(data, need, arg, see = "") {
  missing <- setdiff(need, names(data))
  if (length(missing) > 0L) {
    bexolt_abort(
      sprintf(
        "`%s` must have the columns %s%s; missing: %s.", arg,
        paste(need, collapse = ", "), see, paste(missing, collapse = ", ")
      ),
      arg
    )
  }
  invisible(TRUE)
}

# The curves of a long data frame in the order of their ids, so that the
# order of the rows never changes the fit: a factor's levels in level
# order, numbers sorted by value, anything else sorted as strings in the C
# locale (the same order on every machine).
curve_ids <- function(id) {
  if (is.factor(id)) {
    return(levels(droplevels(id)))
  }
  u <- unique(id)
  if (is.numeric(u) || is.logical(u)) {
    return(as.character(sort(u)))
  }
  sort(unique(as.character(u)), method = "radix")
}

# Refuses Inf (missing values, NA and NaN, are resolve_missing()'s).
check_finite <- function(m, arg, column = NULL) {
  bad <- which(is.infinite(m))
  if (length(bad) > 0L) {
    first <- bad[1]
    point <- (first - 1L) %% nrow(m) + 1L
    curve <- (first - 1L) %/% nrow(m) + 1L
    where <- if (is.null(column)) arg else sprintf("%s column `%s`", arg, column)
    bexolt_abort(
      sprintf(
        "`%s` must not contain Inf; found %s at point %d of curve %d.",
        where, format(m[first]), point, curve
      ),
      arg
    )
  }
  invisible(TRUE)
}

# Missing values (NA or NaN) in the times or values of the curves. With
# "error" they are refused, naming the curves and points; "drop" leaves out
# every curve that holds one; "interpolate" fills each missing value that
# lies between two observed ones of its curve linearly in time; "skip"
# leaves the missing values out of the likelihood (skip_missing()). What
# was changed is reported.
resolve_missing <- function(curves, na_action, value_arg, time_arg) {
  miss_t <- is.na(curves$time)
  miss_y <- is.na(curves$y)
  bad <- miss_t | miss_y
  if (!any(bad)) {
    return(curves)
  }
  cols <- which(colSums(bad) > 0L)
  where <- missing_where(bad, cols, curves$names)
  if (na_action == "error") {
    arg <- if (any(miss_y)) value_arg else time_arg
    bexolt_abort(
      sprintf(
        paste0(
          "`%s` has missing values (NA) in %d of %d curves: %s. Fill or remove them, or ",
          "pass `na_action = \"skip\"` to leave the missing points out of the fit, ",
          "`na_action = \"drop\"` to leave those curves out or ",
          "`na_action = \"interpolate\"` to fill gaps between observed values linearly."
        ),
        arg, length(cols), ncol(curves$y), where
      ),
      sub("`.*", "", arg)
    )
  }
  if (na_action == "drop") {
    return(drop_missing(curves, cols, where, sub("`.*", "", value_arg)))
  }
  if (na_action == "skip") {
    return(skip_missing(curves, miss_t, miss_y, cols, value_arg, time_arg))
  }
  interpolate_missing(curves, miss_t, miss_y, cols, value_arg, time_arg)
}

# Refuses missing times (`miss_t`), which neither filling nor skipping
# values can help, for the na_action `how`.
refuse_missing_times <- function(curves, miss_t, time_arg, how) {
  if (!any(miss_t)) {
    return(invisible(TRUE))
  }
  tcols <- which(colSums(miss_t) > 0L)
  bexolt_abort(
    sprintf(
      paste0(
        "`%s` has missing times in %s; `na_action = \"%s\"` handles missing values, not ",
        "times. Give those times, or pass `na_action = \"drop\"`."
      ),
      time_arg, missing_where(miss_t, tcols, curves$names), how
    ),
    sub("`.*", "", time_arg)
  )
}

# The curves with their missing values (`miss_y`, in the columns `cols`)
# left out of the fit: `observed` (T x N, FALSE where a value is missing)
# tells the sampler to leave them out of the pair sums exactly, so that a
# curve says nothing over its gaps. The values in `y` at missing points are
# filled linearly in time between the curve's observed neighbours (each end
# value beyond the first and last observed one); they only give the
# pre-alignment a start and never enter the likelihood. Each curve needs
# two observed values.
skip_missing <- function(curves, miss_t, miss_y, cols, value_arg, time_arg) {
  refuse_missing_times(curves, miss_t, time_arg, "skip")
  tm <- curves$time
  ym <- curves$y
  seen <- colSums(!miss_y)
  few <- which(seen < 2L)
  if (length(few) > 0L) {
    bexolt_abort(
      sprintf(
        paste0(
          "`%s`: %s %s fewer than 2 observed values: %s. Pass `na_action = \"drop\"` ",
          "to leave %s out."
        ),
        value_arg, plural_curves(length(few)), if (length(few) == 1L) "has" else "have",
        name_list(curves$names[few]), if (length(few) == 1L) "it" else "them"
      ),
      sub("`.*", "", value_arg)
    )
  }
  for (j in cols) {
    gap <- miss_y[, j]
    ym[gap, j] <- stats::approx(tm[!gap, j], ym[!gap, j], xout = tm[gap, j], rule = 2)$y
  }
  report_change(sprintf(
    "left %d missing value%s in %s out of the fit: %s.", sum(miss_y),
    if (sum(miss_y) == 1L) "" else "s", plural_curves(length(cols)),
    name_list(curves$names[cols])
  ))
  list(time = tm, y = ym, names = curves$names, observed = !miss_y)
}

# The runs of missing values that interpolation fills across a feature of
# the curve: a run of two or more points whose observed neighbours turn
# across it (the three observed values before it rise and the three after
# it fall, or the other way round, so the straight line may cut off a peak
# or a trough), or one whose filled stretch spans more than `share` of the
# curve's time range. A data frame of curve, first and last point.
long_fills <- function(tm, ym, miss_y, cols, share = 0.1) {
  out <- list()
  for (j in cols) {
    gap <- miss_y[, j]
    r <- rle(gap)
    ends <- cumsum(r$lengths)
    starts <- ends - r$lengths + 1L
    obs <- which(!gap)
    y <- ym[, j]
    t <- tm[, j]
    span <- t[length(t)] - t[1L]
    for (q in which(r$values)) {
      a <- starts[q]
      b <- ends[q]
      before <- obs[obs < a]
      after <- obs[obs > b]
      if (length(before) == 0L || length(after) == 0L) next
      lo <- utils::tail(before, 3L)
      hi <- utils::head(after, 3L)
      s1 <- y[lo[length(lo)]] - y[lo[1L]]
      s2 <- y[hi[length(hi)]] - y[hi[1L]]
      turns <- b > a && s1 * s2 < 0
      wide <- t[hi[1]] - t[lo[length(lo)]] > share * span
      if (turns || wide) out[[length(out) + 1L]] <- data.frame(curve = j, first = a, last = b)
    }
  }
  if (length(out) == 0L) {
    return(data.frame(curve = integer(0), first = integer(0), last = integer(0)))
  }
  do.call(rbind, out)
}

# The curves without the columns `cols`, which hold missing values (`where`
# says which), when at least 2 curves remain; `root` is the argument that
# held them.
drop_missing <- function(curves, cols, where, root) {
  N <- ncol(curves$y)
  keep <- setdiff(seq_len(N), cols)
  if (length(keep) < 2L) {
    bexolt_abort(
      sprintf(
        paste0(
          "`%s`: with `na_action = \"drop\"` only %d of %d curves remain, and bexolt() ",
          "needs at least 2; missing values in %s."
        ),
        root, length(keep), N, where
      ),
      root
    )
  }
  report_change(sprintf(
    "left out %s with missing values: %s.", plural_curves(length(cols)),
    name_list(curves$names[cols])
  ))
  list(
    time = curves$time[, keep, drop = FALSE], y = curves$y[, keep, drop = FALSE],
    names = curves$names[keep]
  )
}

# The curves with each missing value (`miss_y`, in the columns `cols`) filled
# linearly in time between its curve's observed neighbours. Missing times
# (`miss_t`) and values missing at either end of a curve cannot be filled.
interpolate_missing <- function(curves, miss_t, miss_y, cols, value_arg, time_arg) {
  tm <- curves$time
  ym <- curves$y
  if (any(miss_t)) {
    tcols <- which(colSums(miss_t) > 0L)
    bexolt_abort(
      sprintf(
        paste0(
          "`%s` has missing times in %s; `na_action = \"interpolate\"` fills values, not ",
          "times. Give those times, or pass `na_action = \"drop\"`."
        ),
        time_arg, missing_where(miss_t, tcols, curves$names)
      ),
      sub("`.*", "", time_arg)
    )
  }
  T <- nrow(ym)
  edge <- cols[miss_y[1L, cols] | miss_y[T, cols]]
  if (length(edge) > 0L) {
    bexolt_abort(
      sprintf(
        paste0(
          "`%s`: %s cannot be interpolated, as they miss their first or last value: %s. ",
          "Remove those points from every curve, or pass `na_action = \"drop\"`."
        ),
        value_arg, plural_curves(length(edge)),
        missing_where(miss_y, edge, curves$names)
      ),
      sub("`.*", "", value_arg)
    )
  }
  for (j in cols) {
    gap <- miss_y[, j]
    ym[gap, j] <- stats::approx(tm[!gap, j], ym[!gap, j], xout = tm[gap, j])$y
  }
  report_change(sprintf(
    "interpolated %d missing value%s in %s: %s.", sum(miss_y),
    if (sum(miss_y) == 1L) "" else "s", plural_curves(length(cols)),
    name_list(curves$names[cols])
  ))
  warn_long_fills(long_fills(tm, curves$y, miss_y, cols), curves$names)
  list(time = tm, y = ym, names = curves$names)
}

# Warns of the filled runs of long_fills(): a straight line across a peak
# makes a curve without the peak, which pulls every other curve towards it.
warn_long_fills <- function(runs, names) {
  if (nrow(runs) == 0L) {
    return(invisible(FALSE))
  }
  shown <- utils::head(runs, 5L)
  where <- paste(sprintf(
    "curve \"%s\" (points %d to %d)", names[shown$curve], shown$first, shown$last
  ), collapse = ", ")
  warning(structure(
    class = c("bexolt_fill_warning", "warning", "condition"),
    list(
      message = paste0(
        "bexolt: interpolation filled ", nrow(runs), " run", if (nrow(runs) > 1L) "s" else "",
        " of missing values across a turn of the curve or a long stretch: ", where,
        if (nrow(runs) > 5L) ", ..." else "", ". A straight line there can hide a peak or ",
        "trough and misregister every curve; `na_action = \"skip\"` leaves the missing ",
        "points out of the fit instead."
      ),
      call = NULL
    )
  ))
  invisible(TRUE)
}

# "curve "b" (points 3, 4), curve "d" (point 7)" for the first curves.
missing_where <- function(bad, cols, names) {
  shown <- utils::head(cols, 5L)
  parts <- vapply(shown, function(j) {
    pts <- which(bad[, j])
    sprintf(
      "curve \"%s\" (point%s %s%s)", names[j], if (length(pts) > 1L) "s" else "",
      paste(utils::head(pts, 6L), collapse = ", "), if (length(pts) > 6L) ", ..." else ""
    )
  }, character(1))
  paste0(paste(parts, collapse = ", "), if (length(cols) > 5L) ", ..." else "")
}

plural_curves <- function(n) sprintf("%d curve%s", n, if (n == 1L) "" else "s")

name_list <- function(names) {
  shown <- utils::head(names, 10L)
  paste0(paste0("\"", shown, "\"", collapse = ", "), if (length(names) > 10L) ", ..." else "")
}

# A change made to the user's data, reported as a message of class
# bexolt_data_message.
report_change <- function(text) {
  message(structure(
    class = c("bexolt_data_message", "message", "condition"),
    list(message = paste0("bexolt: ", text, "\n"), call = NULL)
  ))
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

# Refuses curves that carry nothing to register: a constant curve, or one
# whose values vary less than the noise of the curves could explain. The
# noise is estimated curve by curve from each interior point's distance to
# the straight line through its two neighbours (a robust scale, the median
# absolute distance, corrected to a standard deviation), pooled over the
# curves by the median. A curve whose values span less than twice that noise
# level is refused: 40 points of pure noise span about 4.3 noise standard
# deviations, and fewer than 2 with a probability below 1e-6. Such a curve
# leaves its shift and amplitudes free, and the noise level fitted to it
# spoils the registration of the others. `names` name the curves, `how`
# says how to leave one out.
check_flat_curves <- function(tm, ym, names, how) {
  span <- apply(ym, 2L, max) - apply(ym, 2L, min)
  noise <- if (nrow(ym) >= 5L) stats::median(curve_noise(tm, ym)) else 0
  # The noise estimate takes in the curves' curvature where they are sampled
  # coarsely, so a curve is only taken for flat when it also spans less than
  # a quarter of what the curves typically span: a set of few-point curves
  # that all have shape is not refused.
  flat <- which(span == 0 | (span <= 2 * noise & span < 0.25 * stats::median(span)))
  if (length(flat) == 0L) {
    return(invisible(TRUE))
  }
  const <- flat[span[flat] == 0]
  what <- if (length(flat) == length(const)) {
    sprintf("%s constant", if (length(flat) == 1L) "is" else "are")
  } else {
    sprintf(
      paste0(
        "%s constant or var%s less than the noise of the curves could explain (their ",
        "values span %s, less than twice the estimated noise level %s)"
      ),
      if (length(flat) == 1L) "is" else "are", if (length(flat) == 1L) "ies" else "y",
      paste(format(span[flat], digits = 3), collapse = ", "), format(noise, digits = 3)
    )
  }
  bexolt_abort(
    sprintf(
      paste0(
        "`y`: %s %s %s. A curve without a shape to align carries nothing to register, ",
        "and the noise level fitted to it spoils the registration of the others. %s"
      ),
      if (length(flat) == 1L) "curve" else "curves", name_list(names[flat]), what,
      how(names[flat], flat)
    ),
    "y"
  )
}

# The noise standard deviation of each curve (a T x N matrix of values at
# times `tm`), from each interior point's distance to the line through its
# neighbours: with noise of sd s that distance has sd s * sqrt(1 + u^2 +
# (1 - u)^2), u the interior point's relative position between them.
curve_noise <- function(tm, ym) {
  T <- nrow(ym)
  mid <- 2:(T - 1L)
  vapply(seq_len(ncol(ym)), function(j) {
    t <- tm[, j]
    y <- ym[, j]
    u <- (t[mid] - t[mid - 1L]) / (t[mid + 1L] - t[mid - 1L])
    line <- (1 - u) * y[mid - 1L] + u * y[mid + 1L]
    stats::median(abs(y[mid] - line) / sqrt(1 + u^2 + (1 - u)^2)) / stats::qnorm(0.75)
  }, numeric(1))
}

# The scale the values are divided by before the sampler sees them: the
# standard deviation of all values of all curves (see "Scale of the values"
# in ?bexolt).
value_scale <- function(ym) {
  # Sorted first, so that the order of the curves cannot change the sums by
  # a rounding, and taken of the values over their largest magnitude, so
  # that the squares neither overflow nor underflow.
  v <- sort(as.vector(ym))
  big <- max(abs(v))
  stats::sd(v / big) * big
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
