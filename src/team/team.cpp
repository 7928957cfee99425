// Any thread can carry the listing. Chunks go to whichever thread asks first, from one counter,
// so a thread the scheduler has stopped holds up only the chunk it is on, and a thread that gets
// more processor time sieves more chunks. Each thread sieves its chunk's segments into its own
// two bitmaps, in turn; pieces are formatted in order by whichever thread has a text slot free,
// from whichever bitmap holds them, and written in order by the ordered writer. Where a stopped
// thread holds a segment the list will soon need, or the list has waited too long for one, an
// idle thread sieves it again with the team's spare (Rescue, below): short listings on 15 threads
// waited less (2^31 in 0.84 of the time). Sieved again only once the list waited for them, the
// segments of stopped threads left busy machines as slow as before; sieved again as soon as they
// have been held too long, within a segment per thread of the list, 10^10 and 10^11 took 0.90
// and 0.93 of the time with 12 of 15 cores kept busy, and as long as before with 8, 4 or none.
//
// Where the time goes on a busy machine, traced at 10^11 with 12 of 15 cores spinning (3.5 s;
// 0.93 s quiet): of the time between one piece written and the next, 1.7 s waited for a segment
// to be sieved, 1.4 s for a piece to be formatted and 0.3 s for a write. Of the waits for a
// segment, 1.3 s were for one still being sieved, by a thread stopped for 4 to 16 ms where the
// list reaches a segment 4 to 8 ms after its sieving starts. So the spare also formats again the
// next piece to write when the thread that took it has held it too long, and a thread waiting
// for what others compute yields its processor rather than sleep (doorbell.hpp): with both,
// 10^11 with 12 cores busy took 0.84 of the time; with either alone, as long as before.
//
// Yielding still gives the processor away for the other process's whole slice. So while most of
// the threads wait to run, the caller's thread has the team hold its processors: each thread
// kept on one of its own, watching for the others' work rather than yield (processor_share.cpp).
// With 8 and 12 of 15 cores busy, 10^11 then took 0.84 and 0.69 of the time.
//
// Where others keep fewer processors busy, under half, most threads run at full speed and wait
// for the few that share a processor. There the team has the threads that the free processors
// can't run stand down once their chunk is done (busy_elsewhere.cpp): with 4 of 15 cores busy,
// 10^11 then took 0.88 of the time (on 11 threads, 1.36 times the quiet run, where the peer's
// count took 1.35 times), and into `cat`, whose reading keeps a processor busy, 10^10 took 0.84.
//
// A thread's chunks come in increasing order, so its sieving primes only move forward: across the
// chunks others took, a jump that costs a division per prime unless the gap is the one a fixed
// round would leave (sieve.hpp).
//
// Why sieve first: a thread whose bitmap is free sieves before it formats, as the pieces wait on
// segments in order. Formatting first left 4 threads asleep a third of the time at 10^10, waiting
// for a segment whose sieving thread was formatting, and the listing took 1.6 times as long.
//
// Slots stay with their thread so that the text it writes is in its own cache: with slots passed
// around all threads, formatting took half as long again.
//
// Nothing waits on a thread that has gone: a thread leaves only once the list has ended or every
// piece is taken, and whichever thread meets a failure (memory, a write) ends the list at once,
// which wakes every other. The ring of ready pieces can't run over: a piece is formatted only
// into a free slot, and a slot is free once its piece is written.
#include "team/team.hpp"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <new>

#include "exit_status.hpp"
#include "machine/cpus.hpp"
#include "sieve/sieve.hpp"
#include "team/busy_elsewhere.hpp"
#include "team/processor_share.hpp"
#include "text/format_piece.hpp"

namespace primes {

// One segment's bitmap, sieved by the thread that owns it and formatted by any.
struct Team::Bitmap {
  static constexpr std::uint64_t none = ~std::uint64_t{0};
  std::unique_ptr<std::uint8_t[]> bits;
  std::size_t size = 0;                       // the bytes sieved, padded to whole words
  std::atomic<std::uint64_t> holds{none};     // the number of the segment sieved into it
  std::atomic<std::uint64_t> unformatted{0};  // its pieces not formatted yet: free at 0
  Doorbell* owner = nullptr;                  // rung when it is free again

  bool free() const { return unformatted.load(std::memory_order_acquire) == 0; }
  // Before it is sieved into again: whoever formats a piece again looks for its segment's bitmap
  // before it pins it (pin()), and must not find it here.
  void clear() { holds.store(none); }
  // Once `segment` is sieved into it, with `pieces` pieces to format.
  void hold(std::uint64_t segment, std::uint64_t pieces) {
    unformatted.store(pieces, std::memory_order_relaxed);
    holds.store(segment, std::memory_order_release);
  }
};

// What one thread works with. All of it is allocated before the thread starts, on the calling
// thread, so that a thread that could not have its memory is simply not started.
struct Team::Worker {
  Worker(Team& team, unsigned index, std::uint64_t last, const Layout& layout)
      : team(team),
        index(index),
        sieve(last, layout.sieve, (layout.team_size - 1) * layout.chunk),
        bitmaps(new Bitmap[bitmaps_per_thread]),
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

  Team& team;
  const unsigned index;
  Sieve sieve;
  std::unique_ptr<Bitmap[]> bitmaps;  // its segments in turn
  unsigned next_bitmap = 0;           // the one its next segment goes into
  const std::size_t slot_count;
  std::unique_ptr<TextSlot[]> slots;  // kept by this thread so they stay in its cache
  std::uint64_t next_segment = 0;     // the segments of its chunk still to sieve:
  std::uint64_t chunk_end = 0;        // [next_segment, chunk_end)
  Bitmap* formatting = nullptr;       // the bitmap it last formatted from
  // What it holds, for the spare to look at (Rescue): the segment it sieves and since when, and
  // the one after it in its chunk, not started yet; none when there is none.
  std::atomic<std::uint64_t> sieving{Bitmap::none};
  std::atomic<std::int64_t> sieving_since{0};
  std::atomic<std::uint64_t> pending{Bitmap::none};
  Doorbell bell;
  pthread_t thread{};
  std::atomic<pid_t> id{0};  // the kernel's id of its thread, once it runs
  // Whether it stands down once its chunk is done, while other processes keep the processors it
  // would run on busy: it then takes no work until called back.
  std::atomic<bool> parked{false};
};

// A team's spare: a bitmap and a sieve of its own, with which an idle thread sieves again a
// segment the list soon waits for when the thread that took it has held it too long (the
// scheduler has stopped it). Rescued segments are the first so held from where the list is, so
// they come in increasing order and the spare sieve only moves forward. Whichever sieving of a
// segment claims it first is the one formatted; the other is dropped, and a thread skips a
// segment of its chunk that the spare has claimed before it began. Its text slot likewise takes
// the next piece to write when the thread formatting it has held it too long; the writer takes
// whichever of the two is published first.
struct Team::Rescue {
  Rescue(std::uint64_t last, const Layout& layout) : sieve(last, layout.sieve) {
    bitmap.bits.reset(new std::uint8_t[layout.segment + 8]);
    bitmap.owner = &bell;
    slot.text = TextBuffer(layout.slot_bytes);
    slot.owner = &bell;
  }
  std::mutex busy;  // held by the thread rescuing a segment
  Sieve sieve;
  std::uint64_t last_rescued = Bitmap::none;
  Bitmap bitmap;
  std::mutex formatting;  // held by the thread formatting a piece again
  TextSlot slot;
  Doorbell bell;  // rung when its bitmap or slot is free; nobody waits there
};

namespace {

std::int64_t now_nanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Whether thread `t` of a team of `team` is among the last `parked`, which stand down; the first
// never does, so that someone carries the list.
bool stands_down(unsigned t, unsigned parked, unsigned team) {
  return t > 0 && t + parked >= team;
}

}  // namespace

void Team::Watch::took(std::int64_t nanos, std::int64_t weight) {
  lately.store((lately.load(std::memory_order_relaxed) * (weight - 1) + nanos) / weight,
               std::memory_order_relaxed);
}

std::int64_t Team::Watch::patience(std::int64_t least) const {
  return std::max<std::int64_t>(3 * lately.load(std::memory_order_relaxed), least);
}

bool Team::Watch::waited(std::uint64_t number, std::int64_t now, std::int64_t limit) {
  if (waited_on.load() != number) {
    since.store(now);
    waited_on.store(number);
    return false;
  }
  return now - since.load() >= limit;
}

Team::Team(std::uint64_t last, const Layout& layout, Output& out, const ListingOptions& options)
    : last_(last),
      layout_(layout),
      options_(options),
      segments_(last / 30 / layout.segment + 1),
      chunk_segments_(layout.chunk / layout.segment),
      chunks_((segments_ + chunk_segments_ - 1) / chunk_segments_),
      pieces_per_segment_(layout.segment / layout.piece),
      pieces_(last / 30 / layout.piece + 1),
      writer_(out, pieces_, layout.slots),
      workers_(new std::unique_ptr<Worker>[layout.team_size]) {
  assert(layout.segment % layout.piece == 0 && layout.piece % 8 == 0);
  assert(layout.chunk % layout.segment == 0 && layout.slots % layout.team_size == 0);
  // The spare costs a segment's bitmap and a sieve's primes (0.6 MiB at 10^11): left out where
  // memory is short.
  if (!layout.reserve_primes) {
    try {
      rescue_ = std::make_unique<Rescue>(last, layout);
      claims_.reset(new std::atomic<std::uint64_t>[claims_window]);
      for (std::size_t c = 0; c < claims_window; ++c) claims_[c].store(Bitmap::none);
    } catch (const std::bad_alloc&) {
      rescue_.reset();
    }
  }
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, thread_stack_bytes);
  for (unsigned t = 0; t < layout.team_size; ++t) {
    try {
      workers_[t] = std::make_unique<Worker>(*this, t, last, layout);
    } catch (const std::bad_alloc&) {
      break;  // carry on with the threads there are
    }
    // Told to stand down from the start, as the last threads of a team.
    if (options.parked_threads) {
      workers_[t]->parked.store(stands_down(t, *options.parked_threads, layout.team_size));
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

Team::~Team() {
  finish(exit_status::out_of_memory);  // no effect once the list has ended
  join();
}

int Team::wait() {
  // The caller's thread looks every 10 ms whether most threads wait to run, unless told.
  const std::vector<int> cpus = usable_cpu_list();
  const bool look = !options_.hold_processors && !cpus.empty();
  if (options_.hold_processors && !cpus.empty()) set_holding(*options_.hold_processors, cpus);
  if (options_.parked_threads) set_parked(*options_.parked_threads);
  TeamShare share(look ? size() : 0);
  std::vector<pid_t> ids(look ? size() : 0);
  // And, unless told, how many processors other processes keep busy.
  const bool park = look && !options_.parked_threads;
  BusyElsewhere elsewhere(park ? cpus : std::vector<int>{});
  unsigned busy = 0;
  for (;;) {
    const std::uint32_t seen = done_.seen();
    if (writer_.ended()) break;
    if (!look) {
      done_.wait(seen);
      continue;
    }
    done_.wait(seen, look_every);
    for (std::size_t t = 0; t < ids.size(); ++t) ids[t] = workers_[t]->id.load();
    const bool holding = holding_.load();
    const bool hold = hold_processors(share.waited(ids), size(), holding);
    if (hold != holding) set_holding(hold, cpus);
    if (!park) continue;
    if (const std::optional<double> measured = elsewhere.look()) {
      busy = busy_processors(*measured, busy);
    }
    set_parked(hold ? 0 : threads_to_park(busy, size(), static_cast<unsigned>(cpus.size())));
  }
  // Read once every thread has gone: a write under way when the list ended may still complete it.
  join();
  return writer_.status();
}

// Keeps each thread on a processor of its own, and has it watch rather than yield where it
// waits for others' work; or lets each move and yield again. Where a thread can't be kept on
// its processor, none is.
void Team::set_holding(bool hold, const std::vector<int>& cpus) {
  bool held = hold;
  for (unsigned t = 0, team = size(); t < team && held; ++t) {
    held = pin_thread(workers_[t]->thread, cpus[t % cpus.size()]);
  }
  if (!held) {
    for (unsigned t = 0, team = size(); t < team; ++t) unpin_thread(workers_[t]->thread, cpus);
  }
  holding_.store(held);
}

// Has the last `parked` threads (never all) stand down once their chunk is done, and calls back
// the others.
void Team::set_parked(unsigned parked) {
  for (unsigned t = 0, team = size(); t < team; ++t) {
    Worker& worker = *workers_[t];
    const bool stand_down = stands_down(t, parked, team);
    if (worker.parked.exchange(stand_down) && !stand_down) worker.bell.ring();
  }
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

// A thread standing down takes no new work, so only the others hear of it.
void Team::ring_all(const Worker* except) {
  for (unsigned t = 0, team = size(); t < team; ++t) {
    Worker& worker = *workers_[t];
    if (&worker != except && !worker.parked.load(std::memory_order_relaxed)) worker.bell.ring();
  }
}

void* Team::run(void* worker) {
  Worker& w = *static_cast<Worker*>(worker);
  w.id.store(this_thread_id());
  w.team.work(w);
  return nullptr;
}

void Team::work(Worker& worker) {
  for (;;) {
    // Seen before looking, so that a ring from here on, the end's included, cuts the sleep short.
    const std::uint32_t seen = worker.bell.seen();
    if (writer_.ended()) return;
    if (worker.parked.load(std::memory_order_relaxed) && worker.next_segment == worker.chunk_end) {
      worker.bell.wait(seen);  // until called back, or the list ends
      continue;
    }
    if (sieve_next(worker) || format_next(worker)) continue;
    if (worker.next_segment == worker.chunk_end && next_chunk_.load() >= chunks_ &&
        next_piece_.load() >= pieces_) {
      return;  // every piece is taken, and whoever took it writes it or ends the list
    }
    if (rescue_next(worker) || reformat_next(worker)) continue;
    // With a spare, a thread wakes now and then to see whether the list waits too long.
    worker.bell.wait(seen, wait_limit(), waiting(worker));
  }
}

// How long a thread waits before it looks again whether the list waits too long: only with a
// spare, and no shorter than a piece takes to format only while the next piece to write is being
// formatted. (Were threads to look that often while the writer waits for a slow reader, the
// looks would cost processor time the list does not need.)
std::int64_t Team::wait_limit() const {
  if (!rescue_) return 0;
  const std::uint64_t piece = writer_.next_to_write();
  const bool formatting =
      piece < pieces_ && piece < next_piece_.load() && !writer_.is_published(piece);
  return formatting ? std::min(rescue_after(), reformat_after()) : rescue_after();
}

// How the worker waits (doorbell.hpp): where it has a slot free, it waits for what other
// threads are sieving or formatting, which comes soon, and yields its processor, or watches
// while the team holds its processors; where its slots all wait for the writer, which may wait
// on a slow reader, it sleeps.
Doorbell::Waiting Team::waiting(const Worker& worker) const {
  for (std::size_t s = 0; s < worker.slot_count; ++s) {
    if (!worker.slots[s].busy.load(std::memory_order_relaxed)) {
      return holding_.load(std::memory_order_relaxed) ? Doorbell::Waiting::watching
                                                      : Doorbell::Waiting::yielding;
    }
  }
  return Doorbell::Waiting::sleeping;
}

// Sieves the worker's next segment, taking the next chunk nobody has started when its own is
// done, if its next bitmap is free; false when it can't.
bool Team::sieve_next(Worker& worker) {
  Bitmap& bitmap = worker.bitmaps[worker.next_bitmap];
  if (!bitmap.free()) return false;
  if (worker.next_segment == worker.chunk_end) {
    if (next_chunk_.load(std::memory_order_relaxed) >= chunks_) return false;
    const std::uint64_t chunk = next_chunk_.fetch_add(1);
    if (chunk >= chunks_) return false;
    worker.next_segment = chunk * chunk_segments_;
    worker.chunk_end = std::min(worker.next_segment + chunk_segments_, segments_);
  }
  const std::uint64_t segment = worker.next_segment++;
  if (rescue_) {
    // Sieved by the spare already (it held up the list while this thread was stopped): skipped.
    if (claims_[segment % claims_window].load() == segment) return true;
    worker.sieving_since.store(now_nanos());
    worker.sieving.store(segment);
    worker.pending.store(worker.next_segment < worker.chunk_end ? worker.next_segment
                                                                : Bitmap::none);
  }
  bitmap.clear();
  try {
    if (options_.before_sieve) options_.before_sieve(worker.index, segment);
    bitmap.size = worker.sieve.sieve(segment * layout_.segment, bitmap.bits.get()).size();
    if (rescue_) sieving_.took(now_nanos() - worker.sieving_since.load(), 8);
  } catch (const std::bad_alloc&) {
    finish(exit_status::out_of_memory);
    return true;
  }
  if (rescue_) {
    const bool mine = claim(segment);
    worker.sieving.store(Bitmap::none);
    if (!mine) return true;  // sieved again meanwhile: this one is dropped
  }
  bitmap.hold(segment, pieces_in(segment));
  worker.next_bitmap = (worker.next_bitmap + 1) % bitmaps_per_thread;
  ring_all(&worker);
  return true;
}

// The bitmap that holds `segment` sieved, or none yet. It stays so while any piece of it is
// unformatted, so a piece claimed after this look is still there.
Team::Bitmap* Team::find_bitmap(Worker& worker, std::uint64_t segment) {
  if (worker.formatting && worker.formatting->holds.load(std::memory_order_acquire) == segment) {
    return worker.formatting;
  }
  for (unsigned t = 0, team = size(); t < team; ++t) {
    const auto& other = workers_[t];
    for (unsigned b = 0; b < bitmaps_per_thread; ++b) {
      Bitmap& bitmap = other->bitmaps[b];
      if (bitmap.holds.load(std::memory_order_acquire) == segment) {
        worker.formatting = &bitmap;
        return &bitmap;
      }
    }
  }
  if (rescue_ && rescue_->bitmap.holds.load(std::memory_order_acquire) == segment) {
    worker.formatting = &rescue_->bitmap;
    return &rescue_->bitmap;
  }
  return nullptr;
}

// Claims `segment` for the sieving just done; false when another sieving of it has claimed it.
// The window of claims is far wider than the segments in flight (a few per bitmap), so the
// entry holds an earlier segment, none, or this one.
bool Team::claim(std::uint64_t segment) {
  std::atomic<std::uint64_t>& entry = claims_[segment % claims_window];
  std::uint64_t held = entry.load();
  for (;;) {
    if (held == segment) return false;
    assert(held == Bitmap::none || held < segment);
    if (entry.compare_exchange_weak(held, segment)) return true;
  }
}

// How long the next piece may wait for its segment before an idle thread sieves it again: three
// times what a segment takes lately, at least a fifth of a millisecond.
std::int64_t Team::rescue_after() const {
  return sieving_.patience(200'000);
}

// The segment to sieve again, or none: the first not sieved yet, from `frontier` (the segment the
// next piece is in) to a segment per thread beyond it, that a thread has held for longer than
// rescue_after(), sieving it or holding it next in its chunk while it sieves another; or the
// frontier segment, once the next piece has waited that long for it. The list reaches the
// segments held beyond the frontier within a few milliseconds on a busy machine, sooner than a
// stopped thread is run again: sieved again before, they do not hold it up.
std::uint64_t Team::held_too_long(std::uint64_t frontier) {
  const auto sieved = [&](std::uint64_t segment) {
    return claims_[segment % claims_window].load() == segment;
  };
  const std::int64_t now = now_nanos();
  const std::int64_t limit = rescue_after();
  const unsigned team = size();
  std::uint64_t first = Bitmap::none;
  for (unsigned t = 0; t < team; ++t) {
    Worker& other = *workers_[t];
    const std::uint64_t segment = other.sieving.load();
    if (segment == Bitmap::none || now - other.sieving_since.load() < limit) continue;
    for (const std::uint64_t held : {segment, other.pending.load()}) {
      if (held >= frontier && held < frontier + team && held < first && !sieved(held)) {
        first = held;
      }
    }
  }
  if (first != Bitmap::none || sieved(frontier)) return first;
  return sieving_.waited(frontier, now, limit) ? frontier : Bitmap::none;
}

// Sieves again, into the spare, the segment that the next piece has waited for too long; false
// when the list waits for nothing, not long enough, or the spare is in use.
bool Team::rescue_next(Worker& worker) {
  if (!rescue_) return false;
  const std::uint64_t piece = next_piece_.load();
  if (piece >= pieces_) return false;
  const std::uint64_t segment = held_too_long(piece / pieces_per_segment_);
  if (segment == Bitmap::none) return false;
  Rescue& rescue = *rescue_;
  std::unique_lock<std::mutex> lock(rescue.busy, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  if (rescue.last_rescued != Bitmap::none && segment <= rescue.last_rescued) return false;
  if (!rescue.bitmap.free()) return false;
  rescue.last_rescued = segment;
  rescue.bitmap.clear();
  try {
    if (options_.before_sieve) options_.before_sieve(worker.index, segment);
    rescue.bitmap.size =
        rescue.sieve.sieve(segment * layout_.segment, rescue.bitmap.bits.get()).size();
  } catch (const std::bad_alloc&) {
    finish(exit_status::out_of_memory);
    return true;
  }
  if (!claim(segment)) return true;  // its own thread came back first
  rescue.bitmap.hold(segment, pieces_in(segment));
  ring_all(&worker);
  return true;
}

// Formats the next piece into one of the worker's free slots if its segment is sieved; false
// when it can't.
bool Team::format_next(Worker& worker) {
  std::uint64_t piece = next_piece_.load();
  if (piece >= pieces_) return false;
  TextSlot* slot = nullptr;
  for (std::size_t s = 0; s < worker.slot_count && !slot; ++s) {
    if (!worker.slots[s].busy.load(std::memory_order_acquire)) slot = &worker.slots[s];
  }
  if (!slot) return false;
  const std::uint64_t segment = piece / pieces_per_segment_;
  Bitmap* const bitmap = find_bitmap(worker, segment);
  if (!bitmap) return false;
  if (!next_piece_.compare_exchange_strong(piece, piece + 1)) return true;  // another took it
  slot->busy.store(true, std::memory_order_relaxed);
  try {
    if (options_.before_format) options_.before_format(worker.index, piece);
    const std::int64_t start = rescue_ ? now_nanos() : 0;
    format_from(*bitmap, piece, slot->text);
    if (rescue_) formatting_.took(now_nanos() - start, 16);
  } catch (const std::bad_alloc&) {
    finish(exit_status::out_of_memory);
    return true;
  }
  // The bitmap's owner may sieve into it again once its last piece is formatted.
  if (bitmap->unformatted.fetch_sub(1) == 1) bitmap->owner->ring();
  if (writer_.publish(piece, *slot)) wake_all();  // this piece ended the list
  return true;
}

std::uint64_t Team::pieces_in(std::uint64_t segment) const {
  return std::min(pieces_per_segment_, pieces_ - segment * pieces_per_segment_);
}

// How long the next piece to write may stay unpublished, once taken, before an idle thread
// formats it again: three times what a piece takes lately, at least a tenth of a millisecond.
std::int64_t Team::reformat_after() const {
  return formatting_.patience(100'000);
}

void Team::format_from(const Bitmap& bitmap, std::uint64_t piece, TextBuffer& text) const {
  format_piece({bitmap.bits.get(), bitmap.size}, piece / pieces_per_segment_ * layout_.segment,
               piece % pieces_per_segment_ * layout_.piece, layout_.piece, last_, text);
}

// Keeps `bitmap` from being sieved into again while a piece of `segment` is formatted from it
// out of turn; false when it no longer holds that segment. Its owner clears what it holds
// before it sieves into it again, so a pin that finds the segment there holds it.
bool Team::pin(Bitmap& bitmap, std::uint64_t segment) {
  std::uint64_t unformatted = bitmap.unformatted.load();
  do {
    if (unformatted == 0) return false;
  } while (!bitmap.unformatted.compare_exchange_weak(unformatted, unformatted + 1));
  if (bitmap.holds.load() == segment) return true;
  unpin(bitmap);
  return false;
}

void Team::unpin(Bitmap& bitmap) {
  if (bitmap.unformatted.fetch_sub(1) == 1) bitmap.owner->ring();
}

// Formats again, into the spare's slot, the next piece to write when the thread that took it
// has held it too long (the scheduler has stopped it); whichever of the two is published first
// is written. False when the list waits for no such piece, not long enough, or the spare is in
// use.
bool Team::reformat_next(Worker& worker) {
  if (!rescue_) return false;
  const std::uint64_t piece = writer_.next_to_write();
  if (piece >= pieces_ || piece >= next_piece_.load() || writer_.is_published(piece)) {
    return false;
  }
  if (!formatting_.waited(piece, now_nanos(), reformat_after())) return false;
  Rescue& rescue = *rescue_;
  std::unique_lock<std::mutex> lock(rescue.formatting, std::try_to_lock);
  if (!lock.owns_lock() || rescue.slot.busy.load(std::memory_order_acquire)) return false;
  const std::uint64_t segment = piece / pieces_per_segment_;
  Bitmap* const bitmap = find_bitmap(worker, segment);
  if (!bitmap || !pin(*bitmap, segment)) return false;
  rescue.slot.busy.store(true, std::memory_order_relaxed);
  try {
    if (options_.before_format) options_.before_format(worker.index, piece);
    format_from(*bitmap, piece, rescue.slot.text);
  } catch (const std::bad_alloc&) {
    unpin(*bitmap);
    finish(exit_status::out_of_memory);
    return true;
  }
  unpin(*bitmap);
  if (writer_.publish(piece, rescue.slot)) wake_all();  // this piece ended the list
  return true;
}

}  // namespace primes
