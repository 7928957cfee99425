#include "team/ordered_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "exit_status.hpp"
#include "team/text_slot.hpp"

namespace primes {
namespace {

// What a file descriptor's file holds.
std::string contents(int fd) {
  std::string text(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)), '\0');
  EXPECT_EQ(pread(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  return text;
}

std::string piece_text(std::uint64_t piece) {
  std::string text(1, '<');
  text.append(std::to_string(piece)).push_back('>');
  return text;
}

// Threads that each find a free slot of their own, take the next piece number, claim the slot,
// pause for a random while, fill it and publish it, through the team's own slot type. With
// `odd_leave_writes`, the odd threads leave what they publish for the even ones to write, as
// starved threads of a team do, and the even ones write what is ready whenever they look for work,
// until the list ends.
struct Publishers {
  Publishers(OrderedWriter& writer, std::uint64_t pieces, unsigned threads,
             unsigned slots_per_thread, std::uint64_t stop_at = ~std::uint64_t{0},
             bool odd_leave_writes = false)
      : writer(writer),
        pieces(pieces),
        stop_at(stop_at),
        odd_leave_writes(odd_leave_writes),
        slots(threads) {
    for (unsigned t = 0; t < threads; ++t) slots[t] = std::vector<TextSlot>(slots_per_thread);
    for (unsigned t = 0; t < threads; ++t) {
      for (TextSlot& slot : slots[t]) slot.owner = &bells[t % 2];
      workers.emplace_back([this, t] { run(t); });
    }
    for (std::thread& worker : workers) worker.join();
  }

  void run(unsigned t) {
    std::mt19937 random(t);
    const bool writes = !odd_leave_writes || t % 2 == 0;
    for (;;) {
      TextSlot* slot = nullptr;
      while (!slot && !writer.ended()) {
        if (odd_leave_writes && writes && writer.ready_to_write()) writer.write_ready();
        slot = free_slot(slots[t].data(), slots[t].size());
        if (!slot) std::this_thread::yield();
      }
      if (!slot) return;
      const std::uint64_t piece = next.fetch_add(1);
      if (piece >= pieces) {
        // A thread that writes stays until the list ends, for the pieces left to it.
        while (odd_leave_writes && writes && !writer.ended()) {
          if (writer.ready_to_write()) writer.write_ready();
          std::this_thread::yield();
        }
        return;
      }
      slot->claim();
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 200));
      if (piece == stop_at) {
        writer.end(exit_status::out_of_memory);
        return;
      }
      const std::string text = piece_text(piece);
      slot->text.clear();
      slot->text.commit(std::copy(text.begin(), text.end(), slot->text.reserve(text.size())));
      writer.publish(piece, *slot, writes);
    }
  }

  OrderedWriter& writer;
  const std::uint64_t pieces;
  const std::uint64_t stop_at;
  const bool odd_leave_writes;
  std::atomic<std::uint64_t> next{0};
  Doorbell bells[2];
  std::vector<std::vector<TextSlot>> slots;
  std::vector<std::thread> workers;
};

std::string expected_text(std::uint64_t pieces) {
  std::string text;
  for (std::uint64_t g = 0; g < pieces; ++g) text += piece_text(g);
  return text;
}

// Pieces finished in any order, from several threads, go out in order, each exactly once.
TEST(OrderedWriter, WritesPiecesInOrderExactlyOnce) {
  for (const unsigned threads : {1u, 2u, 3u, 8u}) {
    for (const unsigned slots : {1u, 2u, 5u}) {
      FILE* file = std::tmpfile();
      Output out(fileno(file));
      const std::uint64_t pieces = 600;
      OrderedWriter writer(out, pieces, threads * slots);
      Publishers publish(writer, pieces, threads, slots);
      EXPECT_EQ(writer.status(), exit_status::listed) << threads << " threads, " << slots;
      EXPECT_EQ(contents(fileno(file)), expected_text(pieces)) << threads << " threads, " << slots;
      std::fclose(file);
    }
  }
}

// A piece published by a thread that may not write waits for one that does: ready_to_write()
// says so, and write_ready() writes it and what is ready after it.
TEST(OrderedWriter, LeavesAPieceToWriteToAnotherThread) {
  FILE* file = std::tmpfile();
  Output out(fileno(file));
  OrderedWriter writer(out, 3, 3);
  TextSlot slots[3];
  Doorbell bell;
  for (std::uint64_t g = 0; g < 3; ++g) {
    const std::string text = piece_text(g);
    slots[g].owner = &bell;
    slots[g].claim();
    slots[g].text.commit(std::copy(text.begin(), text.end(), slots[g].text.reserve(text.size())));
  }
  EXPECT_FALSE(writer.publish(1, slots[1]));
  EXPECT_FALSE(writer.ready_to_write());  // piece 0 is not there yet
  EXPECT_FALSE(slots[1].free()) << "freed before it was written";
  EXPECT_FALSE(writer.publish(0, slots[0], false));
  EXPECT_EQ(contents(fileno(file)), "") << "written by a thread that may not write";
  EXPECT_TRUE(writer.ready_to_write());
  EXPECT_FALSE(writer.write_ready());
  EXPECT_EQ(contents(fileno(file)), expected_text(2));
  EXPECT_FALSE(writer.ready_to_write());
  EXPECT_FALSE(writer.publish(2, slots[2], false));
  EXPECT_TRUE(writer.write_ready()) << "the last piece ends the list";
  EXPECT_EQ(writer.status(), exit_status::listed);
  EXPECT_EQ(contents(fileno(file)), expected_text(3));
  EXPECT_TRUE(slots[0].free() && slots[1].free() && slots[2].free());
  std::fclose(file);
}

// With half the threads leaving their writes to the others, the list still goes out in order,
// each piece exactly once.
TEST(OrderedWriter, WritesInOrderWhenHalfTheThreadsLeaveTheirWrites) {
  for (const unsigned threads : {2u, 3u, 8u}) {
    FILE* file = std::tmpfile();
    Output out(fileno(file));
    const std::uint64_t pieces = 600;
    OrderedWriter writer(out, pieces, threads * 2);
    Publishers publish(writer, pieces, threads, 2, ~std::uint64_t{0}, true);
    EXPECT_EQ(writer.status(), exit_status::listed) << threads << " threads";
    EXPECT_EQ(contents(fileno(file)), expected_text(pieces)) << threads << " threads";
    std::fclose(file);
  }
}

TEST(OrderedWriter, EndsWhenAWriteFails) {
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  Output out(full);
  OrderedWriter writer(out, 100, 8);
  Publishers publish(writer, 100, 4, 2);
  EXPECT_EQ(writer.status(), exit_status::write_failed);
  close(full);
}

// A list ended early (memory ran out for one piece) has written an exact prefix: every piece
// before some point, and none after.
TEST(OrderedWriter, WritesAnExactPrefixWhenEndedEarly) {
  for (const std::uint64_t stop_at : {0u, 1u, 57u, 299u}) {
    FILE* file = std::tmpfile();
    Output out(fileno(file));
    OrderedWriter writer(out, 300, 6);
    Publishers publish(writer, 300, 3, 2, stop_at);
    EXPECT_EQ(writer.status(), exit_status::out_of_memory);
    const std::string text = contents(fileno(file));
    const std::string all = expected_text(300);
    EXPECT_EQ(all.compare(0, text.size(), text), 0) << stop_at;
    EXPECT_LE(text.size(), expected_text(stop_at).size()) << stop_at;
    std::fclose(file);
  }
}

// A thread that runs out of memory while the last piece is being written (another sieving of its
// segment went on without it) ends a list that is already whole: the status says it is whole.
TEST(OrderedWriter, ListIsWholeWhenEndedDuringItsLastWrite) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::string all;
  {
    Output out(ends[1]);
    OrderedWriter writer(out, 1, 1);
    TextSlot slot;
    Doorbell bell;
    slot.owner = &bell;
    const std::string text(4 << 20, '7');  // more than the pipe holds: the write waits for us
    slot.text.commit(std::copy(text.begin(), text.end(), slot.text.reserve(text.size())));
    slot.claim();
    std::thread publisher([&] { writer.publish(0, slot); });
    int held = 0;
    while (ioctl(ends[0], FIONREAD, &held) == 0 && held == 0) std::this_thread::yield();
    EXPECT_TRUE(writer.end(exit_status::out_of_memory));  // the write is under way
    char buffer[1 << 16];
    while (all.size() < text.size()) {
      const ssize_t got = read(ends[0], buffer, sizeof buffer);
      if (got <= 0) break;
      all.append(buffer, static_cast<std::size_t>(got));
    }
    publisher.join();
    EXPECT_EQ(writer.status(), exit_status::listed);
    EXPECT_TRUE(all == text) << all.size() << " of " << text.size() << " bytes";
  }
  close(ends[0]);
  close(ends[1]);
}

}  // namespace
}  // namespace primes
