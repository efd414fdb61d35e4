// The event sheet's trigger boxes into an entry's event-action word.
#include <gtest/gtest.h>

#include "settings/window/window_sheet_schedule.h"

namespace {

using ostrel::settings::xnv::eventActionOfBoxes;

// One row of the table: the word before, the seven boxes in the order given in the field's
// comment, and the word eventActionOfBoxes must return.
struct Case {
  const char *name;
  uint32_t before;
  std::array<bool, 7> boxes;  // e-mail motion, e-mail PIR, speaker motion, speaker PIR, SD motion, SD PIR, SD continuous
  uint32_t after;
};

// With every box off, the first case keeps only 0x1 of a word holding all the box bits, so 0x1
// belongs to no box. Ticking SD motion on a word of 0x8 gives 0x10: the continuous bit goes.
// Ticking continuous turns 0x10|0x2000|0x4000 into 0x8.
TEST(WindowSheetsScheduleBits, BoxesSetAndClearTheirBits) {
  const Case cases[] = {
      {"nothing on clears every box bit, keeps others", 0x40 | 0x8000 | 0x100000 | 0x400000 | 0x10 | 0x2000 | 0x8 | 0x1,
       {}, 0x1},
      {"e-mail and speaker", 0, {true, true, true, true, false, false, false}, 0x40 | 0x8000 | 0x100000 | 0x400000},
      {"SD motion clears continuous", 0x8, {false, false, false, false, true, false, false}, 0x10},
      {"SD PIR clears continuous", 0x8, {false, false, false, false, false, true, false}, 0x2000},
      {"continuous clears the SD event bits and temperature", 0x10 | 0x2000 | 0x4000,
       {false, false, false, false, false, false, true}, 0x8},
      {"continuous wins over SD boxes ticked with it", 0, {false, false, false, false, true, true, true}, 0x8},
      {"unrelated NAS bit stays", 0x800, {true, false, false, false, false, false, false}, 0x800 | 0x40},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from its own word, so no result carries into the next case.
    EXPECT_EQ(eventActionOfBoxes(c.before, c.boxes), c.after);
  }
}

}  // namespace
