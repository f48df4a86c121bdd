// Lets an update that reads each site of a field only where it writes it write the field in the
// planes that it reads, so that a step neither copies the sites that it keeps nor needs a second
// buffer.
#pragma once

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// For the back ends whose hosts can hand a written field the planes that it was given, after
/// `join_loops`, while the site loops are map forms.
///
/// A written field that one site loop stores at its own site, and that the loop reads only at its
/// own site and before it stores that site, becomes `in_place` where nothing from that loop on can
/// fail and every other statement that reads the field runs before the loop: its planes as read
/// become its buffers. The loop moves after such readers that the lowering put after it, as a
/// count of the field's sites, and after what may fail there, where it shares nothing with them;
/// a shared loop then waits for every share to have run those readers before it stores. A field
/// stays out of place where a check that may fail reads what a walk of its sites before the loop
/// adds up, as a mean of a selection checks its count: the loop walks with that fold instead (see
/// `join_folds_to_maps`), and the check then follows its stores.
/// A read through a clamp or a wrap of the site's coordinates that the loop's box keeps idle, as a
/// guarded read, `clamp` or `mod` of an index has it, is one at the site: the clamp and the wrap
/// go. In place, a leaf that the loop stores once takes no store of the sample that it read there,
/// and a selection between that sample and another value stores the other value alone, under a
/// branch on the selection's test; where a later pass decides that test, as in the middle of a
/// box whose rim alone changes, nothing is stored there.
///
/// So is a field that a loop over rows stores along each row, as `fuse_rows` joins a row's values
/// and its sites, where each pass reads the field only in its own row, and along the row only at
/// the site and before it stores the site.
///
/// The loops of a field's clauses, or a loop that reads the field off its site, are in place too
/// where every loop that changes a site does so in a turn: it chooses between a new value and the
/// site's own sample by whether the remainder of a linear form of the site by a constant is a
/// value that the loop does not change, and it reads the field only at steps from its site that
/// move the form off its class. Each site written anew then reads only sites that no loop writes
/// anew, in any order and over any shares. Where each row holds a whole number of such steps, the
/// turn walks the sites of its class alone; where it walks every site, it works out its new value
/// only where it stores it, so a site that it keeps reads nothing off itself: its neighbours are
/// of the class, which another share may be writing. A remainder by a power of two is a mask
/// under which the loop to the other buffer runs in vector lanes, so such a turn is in place only
/// where it walks its rows through a row of scratch, which runs in lanes too: a plate or more
/// whose rows hold a whole number of steps, of at most four classes.
void update_in_place(Unit& unit);

}  // namespace sorvel::kernel::lower
