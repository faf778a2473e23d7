/*
 * Checks that a full EventQueue drops its oldest entries, counts them, and keeps that count after
 * the entries are taken.
 */
#include <gtest/gtest.h>

#include "wavecord/events.hpp"

namespace wavecord {
namespace {

TEST(EventQueue, NewestEntriesWinAndTheLossIsCounted) {
  EventQueue queue(4);
  for (std::uint64_t i = 1; i <= 6; ++i) queue.push(StreamEvent::dropped(i));
  queue.push(StreamEvent::error("reopen failed: device not found"));
  // Seven pushes into four places push out dropped(1) to dropped(3).
  EXPECT_EQ(queue.discarded(), 3u);
  const std::vector<StreamEvent> expected = {StreamEvent::dropped(4), StreamEvent::dropped(5),
                                             StreamEvent::dropped(6),
                                             StreamEvent::error("reopen failed: device not found")};
  EXPECT_EQ(queue.take(), expected);
  EXPECT_TRUE(queue.take().empty());
  queue.push(StreamEvent::stalled());
  EXPECT_EQ(queue.take(), std::vector<StreamEvent>{StreamEvent::stalled()});
  // Taking the entries emptied the queue but did not reset the loss count.
  EXPECT_EQ(queue.discarded(), 3u);
}

}  // namespace
}  // namespace wavecord
