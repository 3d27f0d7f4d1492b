// The 5 ms tick's schedule: ticks lie on a fixed grid from the loop's start. A tick that ran late
// moves the next one to the next grid step that still lies ahead, so missed ticks are skipped,
// never caught up in a burst, and the grid never drifts.
#pragma once

#include "common/time.h"

namespace korvane::app {

// The instant the tick after the one planned for `planned` is due, seen at `now` (when that tick
// finished). `grid_start` is the grid's origin; `interval` > 0. The result always lies after `now`
// and on the grid.
inline Instant next_tick(Instant grid_start, Instant planned, Instant now, Duration interval) {
  const Instant next = planned + interval;
  if (next > now) return next;
  return grid_start + ((now - grid_start) / interval + 1) * interval;
}

}  // namespace korvane::app
