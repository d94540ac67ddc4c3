/*
 * Sums the entries held in the tables that keep histories; tables of plain records, such as ema,
 * add nothing.
 */
#include "revudir-sdk/records/append_state.h"

namespace revudir_sdk::records {

size_t AppendState::HeldEntries() const {
  size_t n = 0;
  for (const extremaAppendState& s : extrema) n += s.window.size();
  for (const PointHistory& h : refHistory) n += h.size();
  for (const maAppendState& s : ma) n += s.prefixSum.size();
  for (const PointHistory& h : statistics) n += h.size();
  for (const logicalWindowAppendState& s : logicalWindows) n += s.prefixes.size();
  for (const sumAppendState& s : sums) n += s.window.size();
  for (const barsLastSAppendState& s : barsLastS) n += s.trueBars.size();
  for (const extremaAppendState& s : positionWindows) n += s.window.size();
  for (const extremaAppendState& s : weightedWindows) n += s.window.size();
  // Parallel lists count once: 3 pairs add 3, not 6, just as prefixInvalid is left out beside
  // prefixSum.
  for (const relationshipHistory& h : relationships) n += h.left.size();
  return n;
}

}  // namespace revudir_sdk::records
