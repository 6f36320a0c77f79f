// The row slots and the page count of a Jet page, from tables of byte
// vectors and lengths.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/run_failure.h"
#include "lookup/mdb/jet_page.h"

namespace vorbaxen {
namespace {

// A Jet 4 data page's slots: the row count at 12, the slots from 14.
std::vector<std::uint8_t> DataPage(std::initializer_list<std::uint16_t> slots, std::size_t size = 4096) {
  // A size below 4096 makes a short page that its claimed slots can overrun; it must still hold 14
  // bytes plus two for each slot passed in, since the writes below are not bounds-checked.
  std::vector<std::uint8_t> page(size, 0);
  page[0] = kDataPage;
  page[12] = static_cast<std::uint8_t>(slots.size());
  page[13] = static_cast<std::uint8_t>(slots.size() >> 8);
  std::size_t at = 14;
  for (std::uint16_t slot : slots) {
    // Low byte first, like the count: 4000 is 0x0FA0 and is stored as A0 0F.
    page[at++] = static_cast<std::uint8_t>(slot);
    page[at++] = static_cast<std::uint8_t>(slot >> 8);
  }
  return page;
}

// A slot holds the row's start in its low bits and the flags in its top two: 0xC000 | 3900 is
// start 3900 with both flags set. Rows fill the page from its end downwards, so row 1 ends at row
// 0's start, 4000, once that slot's flags are masked off. SlotsEnd is 14 + 2 * count, 18 for two
// slots. With 40 slots claimed on a 64-byte page it would be 94, so even row 0, whose own slot
// lies inside the page, is refused.
TEST(JetPage, RowSlots) {
  struct Case {
    const char* title;
    std::vector<std::uint8_t> page;
    std::size_t row;
    std::optional<RowSlot> expected;  // nothing: no such slot
  } cases[] = {
      {"row 0 ends at the end of the page", DataPage({4000, 3900}), 0, RowSlot{0, 4000, 4096, 18}},
      {"a later row ends where the one before starts", DataPage({4000, 3900}), 1, RowSlot{0, 3900, 4000, 18}},
      {"a slot pointing to the row's new place", DataPage({0x4000 | 4000}), 0,
       RowSlot{kRowSlotPointsToNewPlace, 4000, 4096, 16}},
      {"a deleted row carries both flags", DataPage({4000, 0xC000 | 3900}), 1,
       RowSlot{kRowSlotPointsToNewPlace | kRowSlotSkippedByScan, 3900, 4000, 18}},
      {"the flags of the row before do not move its end", DataPage({0x8000 | 4000, 3900}), 1,
       RowSlot{0, 3900, 4000, 18}},
      {"0x2000 is neither flag nor part of the offset", DataPage({0x2000 | 4000}), 0, RowSlot{0, 4000, 4096, 16}},
      {"a row beyond the count", DataPage({4000}), 1, std::nullopt},
      {"slots that run past the page", DataPage({}, 64), 0, std::nullopt},
  };
  // The count of slots claimed past the page's end.
  cases[7].page[12] = 40;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.title);
    std::optional<RowSlot> slot = ReadRowSlot(row.page, 12, row.row);
    // Ends the test on a mismatch, so that past this point both are present or both absent and
    // neither is dereferenced empty.
    ASSERT_EQ(slot.has_value(), row.expected.has_value());
    if (!slot) continue;
    EXPECT_EQ(slot->Flags, row.expected->Flags);
    EXPECT_EQ(slot->Start, row.expected->Start);
    EXPECT_EQ(slot->End, row.expected->End);
    EXPECT_EQ(slot->SlotsEnd, row.expected->SlotsEnd);
    EXPECT_EQ(slot->PointsToNewPlace(), (row.expected->Flags & kRowSlotPointsToNewPlace) != 0);
    EXPECT_EQ(slot->SkippedByScan(), (row.expected->Flags & kRowSlotSkippedByScan) != 0);
  }
}

// A size of 4096 << 25 is 2^25 pages and is capped at 0x1000000; 3 * 4096 + 4095 bytes count as 3
// pages when the partial one is left out.
TEST(JetPage, WholePages) {
  struct Case {
    const char* title;
    std::uint64_t size;
    PartialPage partial;
    std::optional<std::uint32_t> expected;  // nothing: damage
  } cases[] = {
      {"whole pages", 4096 * 3, PartialPage::Damage, 3},
      {"a last page cut short is damage", 4096 * 3 + 1, PartialPage::Damage, std::nullopt},
      {"or left out of the count", 4096 * 3 + 4095, PartialPage::LeftOut, 3},
      {"the count stops at 2^24", std::uint64_t{4096} << 25, PartialPage::Damage, 0x1000000u},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.title);
    if (row.expected) {
      EXPECT_EQ(WholePages(row.size, 4096, row.partial), *row.expected);
    } else {
      try {
        WholePages(row.size, 4096, row.partial);
        ADD_FAILURE() << "no failure";
      } catch (const RunFailure& failure) {
        EXPECT_NE(std::string(failure.what()).find("is not a whole number of 4096-byte pages"), std::string::npos)
            << failure.what();
      }
    }
  }
}

}  // namespace
}  // namespace vorbaxen
