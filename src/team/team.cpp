// Any thread can carry the listing. Segments go to whichever thread asks first, from one
// counter, so a thread the scheduler has stopped holds up only the segment it is on, and one that
// gets more processor time sieves more. Each thread sieves into its own two bitmaps in turn;
// pieces are formatted in order by whichever thread has a text slot free, from whichever bitmap
// holds them, and written in order by the ordered writer. The rules, each in one place:
// - Work done twice is settled by the ledgers (ledger.hpp): a unit is taken once, taken over by
//   the spare at most once, and done by whichever completes it first.
// - The spare (Spare, below) sieves again the first segment from where the list is that a thread
//   has held too long, and formats again the next piece to write: 10^11 with 12 of 15 cores busy
//   took 0.84 of the time with both, and as long as before with either alone (7893ccc).
// - What the team does about processors it shares is the governor's (governor.hpp): hold them,
//   or stand threads down; each thread applies the decision to itself.
// - A thread starved of its processor takes no new work and leaves its writes to the threads that
//   run (starvation.hpp).
// - A thread's segments come in increasing order, so its sieve only moves forward, and so does
//   the spare's: it sieves again only past the last segment it sieved.
// - A thread hands back the lines it read of another's bitmap before it next formats or sieves
//   (hand_back.cpp), so that the owner's next presieve finds no copies to take back.
// - Nothing waits on a thread that has gone: a thread leaves only once the list has ended or
//   every piece is taken; a piece a starved thread left to write is written by one that runs,
//   or by that thread once it has rested.
//
// Rejected, with the ratio that decided: formatting before sieving left 4 threads asleep a third
// of the time at 10^10 and took 1.6 times as long; slots passed among threads rather than kept by
// their own made formatting take half as long again; a spare that sieves again only once the list
// has waited left busy machines as slow as without one.
#include "team/team.hpp"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <new>

#include "exit_status.hpp"
#include "machine/cpus.hpp"
#include "sieve/sieve.hpp"
#include "team/busy_elsewhere.hpp"
#include "team/clock.hpp"
#include "team/hand_back.hpp"
#include "team/processor_share.hpp"
#include "text/format_piece.hpp"

namespace primes {

// What one thread works with. All of it is allocated before the thread starts, on the calling
// thread, so that a thread that could not have its memory is simply not started.
struct Team::Worker {
  Worker(Team& team, unsigned index, std::uint64_t last, const Layout& layout, Bitmap* own)
      : team(team),
        index(index),
        sieve(last, layout.sieve, (layout.team_size - 1) * layout.segment),
        bitmaps(own),
        slot_count(layout.slots / layout.team_size),
        slots(new TextSlot[slot_count]) {
    if (layout.reserve_primes) sieve.reserve_whole_run(planning_horizon);
    for (unsigned b = 0; b < bitmaps_per_thread; ++b) {
      bitmaps[b].bits.reset(new std::uint8_t[layout.segment + 8]);
      bitmaps[b].owner = &bell;
    }
    for (std::size_t s = 0; s < slot_count; ++s) {
      slots[s].text = TextBuffer(layout.slot_bytes);
      slots[s].owner = &bell;
    }
  }
  ~Worker() {
    for (unsigned b = 0; b < bitmaps_per_thread; ++b) bitmaps[b].bits.reset();
  }

  Team& team;
  const unsigned index;
  Sieve sieve;
  Bitmap* const bitmaps;  // its own, in the team's ring, sieved into in turn
  unsigned next_bitmap = 0;
  const std::size_t slot_count;
  std::unique_ptr<TextSlot[]> slots;         // kept by this thread so they stay in its cache
  std::uint64_t last_sieved = Bitmap::none;  // its sieve only moves forward
  Doorbell bell;
  pthread_t thread{};
  std::atomic<pid_t> id{0};  // the kernel's id of its thread, once it runs
  // The last decision it applied to itself: whether it holds a processor, and whether it stands
  // down (then it takes no new segment until called back).
  std::uint64_t applied = 0;
  bool held = false;
  std::atomic<bool> standing_down{false};
  // What it judged last of its own share of its processor (starvation.hpp), read from its own
  // counts, and when it judges next; `starved` as the other threads see it.
  RunTimesReader own_times;
  Starvation starvation;
  std::int64_t next_judgment = 0;
  std::atomic<bool> starved{false};
  // The stretch of another thread's bitmap it formatted last, handed back (hand_back.hpp) before
  // it next formats or sieves; empty once handed back.
  const std::uint8_t* read_from = nullptr;
  std::size_t read_bytes = 0;
};

// A team's spare: a bitmap and a sieve of its own, with which an idle thread sieves again a
// segment the list soon waits for when the thread that took it has held it too long (the
// scheduler has stopped it). Segments are sieved again from the first so held from where the
// list is, so they come in increasing order and the spare sieve only moves forward. Its text
// slot likewise takes over the next piece to write when the thread formatting it has held it too
// long. In the ledgers it is the thread numbered the team's size.
struct Team::Spare {
  Spare(std::uint64_t last, const Layout& layout, Bitmap& bitmap)
      : sieve(last, layout.sieve), bitmap(bitmap) {
    bitmap.bits.reset(new std::uint8_t[layout.segment + 8]);
    bitmap.owner = &bell;
    slot.text = TextBuffer(layout.slot_bytes);
    slot.owner = &bell;
  }
  ~Spare() { bitmap.bits.reset(); }
  std::mutex sieving;  // held by the thread sieving with it
  Sieve sieve;
  std::uint64_t last_sieved = Bitmap::none;
  Bitmap& bitmap;
  std::mutex formatting;  // held by the thread formatting with it
  TextSlot slot;
  Doorbell bell;  // rung when its bitmap or slot is free; nobody waits there
};

Team::Team(std::uint64_t last, const Layout& layout, Output& out, const TeamOptions& options)
    : last_(last),
      layout_(layout),
      options_(options),
      cpus_(options.cpus ? *options.cpus : usable_cpu_list()),
      writer_(out, layout.pieces, layout.slots),
      segments_(segment_window(layout)),
      pieces_(4 * (layout.slots + 2)),  // pieces in flight lie within the slots
      bitmaps_(std::size_t{layout.team_size} * bitmaps_per_thread + 1),
      hands_back_(can_hand_back()),
      workers_(new std::unique_ptr<Worker>[layout.team_size]) {
  assert(layout.segment % layout.piece == 0 && layout.piece % 8 == 0);
  assert(layout.slots % layout.team_size == 0);
  // The spare costs a segment's bitmap and a sieve's primes (0.6 MiB at 10^11): left out where
  // memory is short.
  if (layout.spare()) {
    try {
      spare_ = std::make_unique<Spare>(last, layout, bitmaps_[bitmaps_.size() - 1]);
    } catch (const std::bad_alloc&) {
      bitmaps_[bitmaps_.size() - 1].bits.reset();
    }
  }
  // What the options force, from the start; the caller's thread decides the rest as it looks.
  decision_.store(
      pack({options.hold_processors.value_or(false), options.stand_down.value_or(0)}, 1));
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, thread_stack_bytes);
  for (unsigned t = 0; t < layout.team_size; ++t) {
    try {
      workers_[t] =
          std::make_unique<Worker>(*this, t, last, layout, &bitmaps_[t * bitmaps_per_thread]);
    } catch (const std::bad_alloc&) {
      break;  // carry on with the threads there are
    }
    // The worker is there for the others to look at before its thread starts, and taken back
    // if the thread can't be started (no other thread looks at a worker that has not sieved).
    size_.store(t + 1);
    if (pthread_create(&workers_[t]->thread, &attributes, &Team::run, workers_[t].get()) != 0) {
      size_.store(t);
      break;
    }
    // Pages go to a pipe only from a team as large as that pays for: until the team is known to
    // be that large, its text is copied.
    if (t + 1 == give_pages_from) writer_.set_pages(layout.pages);
  }
  pthread_attr_destroy(&attributes);
}

// Segments in flight lie within a few a thread of where the list is.
std::size_t Team::segment_window(const Layout& layout) {
  return Ledger::window_for(64 * (std::size_t{layout.team_size} + 1));
}

Team::~Team() {
  finish(exit_status::out_of_memory);  // no effect once the list has ended
  join();
}

int Team::wait() {
  // The caller's thread looks every 10 ms at how the team shares its processors, unless the
  // options force whether it holds them.
  const bool looks = !options_.hold_processors && (options_.readings || !cpus_.empty());
  const bool counts_busy = looks && !options_.stand_down;
  TeamShare share(looks ? size() : 0);
  std::vector<pid_t> ids(looks ? size() : 0);
  BusyElsewhere elsewhere(counts_busy ? cpus_ : std::vector<int>{});
  GovernorState state{unpack(decision_.load()), 0};
  const bool light_group = looks && !options_.readings && in_light_cpu_group();
  for (unsigned look = 0;;) {
    const std::uint32_t seen = done_.seen();
    if (writer_.ended()) break;
    // A thread that could not be kept on its processor: none is, from here on.
    if (state.decision.hold && hold_refused_.load()) {
      state.decision.hold = false;
      publish_decision(state.decision);
    }
    if (!looks) {
      done_.wait(seen);
      continue;
    }
    done_.wait(seen, look_every);
    std::optional<Readings> readings = options_.readings ? options_.readings(look) : std::nullopt;
    ++look;
    if (!readings) {
      for (std::size_t t = 0; t < ids.size(); ++t) ids[t] = workers_[t]->id.load();
      const TeamWaits waits = share.look(ids);
      readings = Readings{waits.waited, counts_busy ? elsewhere.look() : std::nullopt,
                          waits.starved, light_group || runs_at_low_priority()};
    }
    GovernorState next = decide(state, *readings, size(), static_cast<unsigned>(cpus_.size()),
                                !hold_refused_.load());
    if (options_.stand_down) next.decision.stand_down = *options_.stand_down;
    if (!(next.decision == state.decision)) publish_decision(next.decision);
    state = next;
  }
  // A whole list has nothing left to write: the command need not wait for threads that are
  // stopped as they wind down. With two of 9 threads at a time stopped for 0.3-1.5 s, 10^11 had
  // all its text out in 3.4 s and its threads gone at 57 s.
  // On Windows the threads are still joined: there a process ended while its threads run is
  // terminated by the system, and once under Wine it came back killed (status 137).
#if !defined(_WIN32)
  if (options_.end_process_when_whole && writer_.status() == exit_status::listed) {
    unpin_all();
    std::_Exit(exit_status::listed);
  }
#endif
  // Read once every thread has gone: a write under way when the list ended may still complete it.
  join();
  // A whole list leaves every bitmap free: each piece formatted once, and no reader left.
  for (std::size_t b = 0; b < bitmaps_.size(); ++b) {
    assert(writer_.status() != exit_status::listed || bitmaps_[b].free());
  }
  return writer_.status();
}

// Publishes `decision` for every thread to apply to itself, and wakes them all to see it: one
// store, so that a caller's thread starved of processor time can't leave it half made.
void Team::publish_decision(const Decision& decision) {
  const std::uint32_t number = static_cast<std::uint32_t>(decision_.load() >> 32) + 1;
  decision_.store(pack(decision, number));
  for (unsigned t = 0, team = size(); t < team; ++t) workers_[t]->bell.ring();
  tell(TeamEvent::decided, 0, number);
}

// Applies the team's decision to the worker's own thread, once each time it changes: keeps it on
// a processor of its own, and has it watch rather than yield where it waits for others' work, or
// lets it move and yield again; and has it stand down or come back.
void Team::apply_decision(Worker& worker) {
  const std::uint64_t word = decision_.load();
  if (word == worker.applied) return;
  worker.applied = word;
  const Decision decision = unpack(word);
  if (decision.hold != worker.held) {
    if (decision.hold) {
      const int cpu = cpus_.empty() ? -1 : cpus_[worker.index % cpus_.size()];
      worker.held = cpu >= 0 && pin_thread(pthread_self(), cpu);
      if (worker.held) tell(TeamEvent::held, worker.index, static_cast<std::uint64_t>(cpu));
      if (!worker.held) {
        hold_refused_.store(true);
        done_.ring();
      }
    } else {
      if (!cpus_.empty()) unpin_thread(pthread_self(), cpus_);
      worker.held = false;
      tell(TeamEvent::let_go, worker.index, 0);
    }
  }
  worker.standing_down.store(stands_down(worker.index, decision.stand_down, size()),
                             std::memory_order_relaxed);
}

void Team::join() {
  for (; joined_ < size(); ++joined_) pthread_join(workers_[joined_]->thread, nullptr);
}

void Team::finish(int status) {
  if (writer_.end(status)) wake_all();
}

void Team::wake_all() {
  for (unsigned t = 0, team = size(); t < team; ++t) workers_[t]->bell.ring();
  done_.ring();
}

// A thread standing down, or standing aside starved, takes no new work, so only the others hear
// of it.
void Team::ring_all(const Worker* except) {
  for (unsigned t = 0, team = size(); t < team; ++t) {
    Worker& worker = *workers_[t];
    if (&worker != except && !worker.standing_down.load(std::memory_order_relaxed) &&
        !worker.starved.load(std::memory_order_relaxed)) {
      worker.bell.ring();
    }
  }
}

// Calls the threads that are not starved to write a piece a starved thread left: those standing
// down too, since they write what is ready before they go back to waiting.
void Team::ring_writers() {
  for (unsigned t = 0, team = size(); t < team; ++t) {
    Worker& worker = *workers_[t];
    if (!worker.starved.load(std::memory_order_relaxed)) worker.bell.ring();
  }
}

// Lets every thread run on any of the team's processors again: a thread kept on a processor
// where it barely runs would otherwise be slow even to be ended with the process.
void Team::unpin_all() {
  if (cpus_.empty()) return;
  for (unsigned t = 0, team = size(); t < team; ++t) unpin_thread(workers_[t]->thread, cpus_);
}

void Team::tell(TeamEvent event, unsigned thread, std::uint64_t unit) const {
  if (options_.on_event) options_.on_event(event, thread, unit);
}

void* Team::run(void* worker) {
  Worker& w = *static_cast<Worker*>(worker);
  w.id.store(this_thread_id());
  w.own_times = RunTimesReader(w.id.load());
  w.team.work(w);
  return nullptr;
}

void Team::work(Worker& worker) {
  for (;;) {
    // Seen before looking, so that a ring from here on, the end's included, cuts the sleep short.
    const std::uint32_t seen = worker.bell.seen();
    if (writer_.ended()) return;
    apply_decision(worker);
    // A piece that a starved thread left to write: whoever runs writes it.
    if (!worker.starvation.starved && writer_.ready_to_write()) {
      if (writer_.write_ready()) wake_all();
      continue;
    }
    if (worker.standing_down.load(std::memory_order_relaxed)) {
      worker.bell.wait(seen);  // until called back, or the list ends
      continue;
    }
    if (starving(worker)) {
      // Until its rest is over, or the list ends.
      const Starvation& s = worker.starvation;
      worker.bell.wait(seen, std::max<std::int64_t>(s.since + s.rest - now_nanos(), judge_every));
      continue;
    }
    if (sieve_next(worker) || format_next(worker)) continue;
    if (next_segment_.load() >= layout_.segments && next_piece_.load() >= layout_.pieces) {
      // Every piece is taken, and whoever took it writes it, ends the list, or left it ready to
      // write, starved: then it writes it itself, once rested, before it leaves.
      if (writer_.ready_to_write()) {
        if (writer_.write_ready()) wake_all();
        continue;
      }
      tell(TeamEvent::left, worker.index, 0);
      return;
    }
    if (sieve_again(worker) || format_again(worker)) continue;
    // With a spare, a thread wakes now and then to see whether the list waits too long.
    tell(TeamEvent::sleeps, worker.index, 0);
    worker.bell.wait(seen, wait_limit(), waiting(worker));
  }
}

// Whether the worker's thread is starved of processor time, as it judges from its own counts at
// most every judge_every: then it takes no new work. Never all the threads that take work at once.
bool Team::starving(Worker& worker) {
  const std::int64_t now = now_nanos();
  if (now < worker.next_judgment) return worker.starvation.starved;
  worker.next_judgment = now + judge_every;
  const std::optional<RunTimes> times =
      options_.run_times ? options_.run_times(worker.index) : worker.own_times.read();
  if (!times) return worker.starvation.starved;
  Starvation next = judge(worker.starvation, *times, now);
  // Told after the count goes up and before it goes down, so that whoever watches the events
  // never sees more threads aside at once than the count let stand aside.
  if (next.starved && !worker.starvation.starved) {
    const unsigned team = size();
    const unsigned down = std::min(unpack(decision_.load()).stand_down, team - 1);
    if (starved_.enter(team - down)) {
      worker.starved.store(true, std::memory_order_relaxed);
      tell(TeamEvent::stood_aside, worker.index, 0);
    } else {
      next.starved = false;  // the last to take work stays
    }
  } else if (!next.starved && worker.starvation.starved) {
    worker.starved.store(false, std::memory_order_relaxed);
    tell(TeamEvent::came_back, worker.index, 0);
    starved_.leave();
  }
  worker.starvation = next;
  return next.starved;
}

// How long a thread waits before it looks again whether the list waits too long
// (spare_policy.hpp).
std::int64_t Team::wait_limit() const {
  const std::uint64_t piece = writer_.next_to_write();
  const bool formatting =
      piece < layout_.pieces && piece < next_piece_.load() && !pieces_.done(piece);
  return look_again_in(spare_ != nullptr, formatting, sieve_patience(), format_patience());
}

// How the worker waits (how_to_wait): whether it has a slot free, and holds its processor.
Doorbell::Waiting Team::waiting(const Worker& worker) const {
  const bool slot_free = free_slot(worker.slots.get(), worker.slot_count) != nullptr;
  return how_to_wait(slot_free, worker.held);
}

// Sieves the next segment nobody has started, if the worker's next bitmap is free; false when it
// can't.
bool Team::sieve_next(Worker& worker) {
  Bitmap& bitmap = worker.bitmaps[worker.next_bitmap];
  if (!bitmap.free()) return false;
  if (next_segment_.load(std::memory_order_relaxed) >= layout_.segments) return false;
  const std::uint64_t segment = next_segment_.fetch_add(1);
  if (segment >= layout_.segments) return false;
  // Taken by the spare already (it held up the list while this thread was stopped): skipped.
  if (!segments_.take(segment, worker.index, now_nanos())) return true;
  assert(worker.last_sieved == Bitmap::none || segment > worker.last_sieved);
  worker.last_sieved = segment;
  if (sieve_into(worker, worker.sieve, bitmap, segment)) {
    worker.next_bitmap = (worker.next_bitmap + 1) % bitmaps_per_thread;
  }
  return true;
}

// Sieves `segment`, taken for it, with `sieve` into `bitmap`, on the worker's thread, and
// publishes the bitmap if this sieving completes the segment first; a late one is dropped. True
// when it was published.
bool Team::sieve_into(Worker& worker, Sieve& sieve, Bitmap& bitmap, std::uint64_t segment) {
  bitmaps_.begin_sieving(bitmap);
  hand_back_read(worker);
  try {
    if (options_.before_sieve) options_.before_sieve(worker.index, segment);
    bitmap.size = sieve.sieve(segment * layout_.segment, bitmap.bits.get()).size();
  } catch (const std::bad_alloc&) {
    finish(exit_status::out_of_memory);
    return false;
  }
  if (!segments_.complete(segment, now_nanos())) {
    tell(TeamEvent::sieved_late, worker.index, segment);  // the other sieving came first
    return false;
  }
  bitmaps_.publish(bitmap, segment, static_cast<std::uint32_t>(layout_.pieces_in(segment)));
  tell(TeamEvent::sieved, worker.index, segment);
  ring_all(&worker);
  return true;
}

namespace {

// What `ledger` shows of `unit` at `now`, a hold of it overdue from `patience` on.
UnitState state_in(const Ledger& ledger, std::uint64_t unit, std::int64_t now,
                   std::int64_t patience) {
  if (ledger.done(unit)) return UnitState::done;
  if (ledger.taken_over(unit)) return UnitState::taken_over;
  if (!ledger.taken(unit)) return UnitState::free;
  return ledger.overdue(unit, now, patience) ? UnitState::overdue : UnitState::held;
}

}  // namespace

// Sieves again, into the spare, the segment that segment_to_sieve_again() names; false when
// there is none, or the spare is in use.
bool Team::sieve_again(Worker& worker) {
  if (!spare_) return false;
  const std::uint64_t piece = next_piece_.load();
  if (piece >= layout_.pieces) return false;
  Spare& spare = *spare_;
  std::unique_lock<std::mutex> lock(spare.sieving, std::try_to_lock);
  if (!lock.owns_lock() || !spare.bitmap.free()) return false;
  const std::int64_t now = now_nanos();
  const std::int64_t patience = sieve_patience();
  SieveView view;
  view.frontier = piece / layout_.pieces_per_segment;
  view.handed_out = std::min(next_segment_.load(), layout_.segments);
  view.team = size();
  if (spare.last_sieved != Bitmap::none) view.spare_last = spare.last_sieved;
  view.list_waited =
      writer_.next_to_write() == next_piece_.load() && now - writer_.last_written_at() >= patience;
  const std::optional<SieveAgain> again = segment_to_sieve_again(
      view, [&](std::uint64_t s) { return state_in(segments_, s, now, patience); });
  if (!again) return false;
  const unsigned me = layout_.team_size;
  if (again->take_over ? !segments_.take_over(again->segment, me, now, patience)
                       : !segments_.take(again->segment, me, now)) {
    return false;
  }
  tell(TeamEvent::sieve_taken, worker.index, again->segment);
  assert(spare.last_sieved == Bitmap::none || again->segment > spare.last_sieved);
  spare.last_sieved = again->segment;
  sieve_into(worker, spare.sieve, spare.bitmap, again->segment);
  return true;
}

// Formats the next piece into one of the worker's free slots if its segment is sieved; false
// when it can't.
bool Team::format_next(Worker& worker) {
  std::uint64_t piece = next_piece_.load();
  if (piece >= layout_.pieces) return false;
  TextSlot* const slot = free_slot(worker.slots.get(), worker.slot_count);
  if (!slot) return false;
  Bitmap* const bitmap = bitmaps_.acquire(piece / layout_.pieces_per_segment);
  if (!bitmap) return false;
  if (!next_piece_.compare_exchange_strong(piece, piece + 1)) {  // another took it
    BitmapRing::release(*bitmap);
    return true;
  }
  [[maybe_unused]] const bool took = pieces_.take(piece, worker.index, now_nanos());
  assert(took);  // each piece is handed out once
  format_into(worker, piece, *bitmap, *slot);
  return true;
}

// Formats again, into the spare's slot, the next piece to write when the thread that took it
// has held it too long (the scheduler has stopped it). False when the list waits for no such
// piece, not long enough, or the spare is in use.
bool Team::format_again(Worker& worker) {
  if (!spare_) return false;
  const std::uint64_t piece = writer_.next_to_write();
  if (piece >= layout_.pieces) return false;
  const std::int64_t now = now_nanos();
  const std::int64_t patience = format_patience();
  if (!piece_to_format_again(piece, next_piece_.load(), layout_.pieces,
                             state_in(pieces_, piece, now, patience))) {
    return false;
  }
  Spare& spare = *spare_;
  std::unique_lock<std::mutex> lock(spare.formatting, std::try_to_lock);
  if (!lock.owns_lock() || !spare.slot.free()) return false;
  // The one check that counts, made as the piece is taken over: overdue still, and not taken
  // over before.
  if (!pieces_.take_over(piece, layout_.team_size, now, patience)) return false;
  tell(TeamEvent::format_taken, worker.index, piece);
  Bitmap* const bitmap = bitmaps_.acquire(piece / layout_.pieces_per_segment);
  if (!bitmap) {
    assert(pieces_.done(piece));  // its bitmap is let go only once the piece is formatted
    return true;
  }
  format_into(worker, piece, *bitmap, spare.slot);
  return true;
}

// Formats `piece`, taken for it, from `bitmap` (with a reference taken) into `slot` on the
// worker's thread. The first completion gives back the piece's reference to its bitmap and
// publishes the text, written by this thread unless it has been starved meanwhile (then by one
// that runs); a late one frees its slot at once. Either gives back the reference it read the
// bitmap with.
void Team::format_into(Worker& worker, std::uint64_t piece, Bitmap& bitmap, TextSlot& slot) {
  const unsigned thread = worker.index;
  hand_back_read(worker);
  slot.claim();
  try {
    if (options_.before_format) options_.before_format(thread, piece);
    format_from(bitmap, piece, slot.text);
  } catch (const std::bad_alloc&) {
    BitmapRing::release(bitmap);
    finish(exit_status::out_of_memory);
    return;
  }
  // Its own bitmap's lines it keeps: it writes them next.
  if (hands_back_ && bitmap.owner != &worker.bell) {
    const std::uint64_t offset = piece % layout_.pieces_per_segment * layout_.piece;
    worker.read_from = bitmap.bits.get() + offset;
    worker.read_bytes = static_cast<std::size_t>(std::min<std::uint64_t>(
        layout_.piece, bitmap.size - std::min<std::uint64_t>(offset, bitmap.size)));
  }
  const bool first = pieces_.complete(piece, now_nanos());
  if (first) BitmapRing::release(bitmap);
  BitmapRing::release(bitmap);
  if (!first) {
    slot.dropped();
    tell(TeamEvent::formatted_late, thread, piece);
    return;
  }
  tell(TeamEvent::formatted, thread, piece);
  const bool write = !starving(worker);
  if (writer_.publish(piece, slot, write)) wake_all();  // this piece ended the list
  if (!write) ring_writers();
}

// Hands back the lines the worker read last of another thread's bitmap: their owner will write
// them again, and each line another core still holds would cost its store a round trip
// (hand_back.cpp). Only a hint: the bitmap may be sieved into again already.
void Team::hand_back_read(Worker& worker) {
  if (worker.read_bytes == 0) return;
  hand_back(worker.read_from, worker.read_bytes);
  worker.read_bytes = 0;
}

void Team::format_from(const Bitmap& bitmap, std::uint64_t piece, TextBuffer& text) const {
  format_piece({bitmap.bits.get(), bitmap.size},
               piece / layout_.pieces_per_segment * layout_.segment,
               piece % layout_.pieces_per_segment * layout_.piece, layout_.piece, last_, text);
}

}  // namespace primes
