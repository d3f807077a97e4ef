/*
 * Drives a list of files through a limited number of slots, each pairing a sink that stores bytes
 * with the fetch that brings them. Advance fills free slots, and StartTry opens the sink and hands
 * a fetch to the HTTP client, whose callbacks write to the sink and finish in EndTry. EndTry
 * completes the file, changes form, tries again or gives up; once a file is done or given up,
 * Release frees its slot and calls Advance again. Progress crosses threads through two atomic
 * counters and the mutex-guarded event and activity lists. A plan has to be set before the first
 * Advance, which runs Prepare once.
 */
#include "assets/DownloadJob.h"

#include <sys/statvfs.h>

#include <algorithm>

#include "assets/CacheStore.h"
#include "assets/FileSink.h"

// A limit below 1 becomes 1, since with 0 slots Advance would never start anything; a negative
// tryAgain becomes 0, which still leaves the first try.
DownloadJob::DownloadJob(std::vector<DownloadItem> items, int maxConcurrent, int tryAgain, TransferLimits limits,
                         SinkFactory makeSink)
    : _items(std::move(items)), _maxConcurrent(std::max(1, maxConcurrent)), _tryAgain(std::max(0, tryAgain)),
      _limits(std::move(limits)), _makeSink(std::move(makeSink)) {
  if (!_makeSink) {
    _makeSink = [](const DownloadItem& item) -> std::unique_ptr<TransferSink> {
      return std::make_unique<FileSink>(item.file, item.temp, item.target);
    };
  }
}

DownloadJob::~DownloadJob() = default;

std::vector<DownloadJob::Event> DownloadJob::TakeEvents() {
  std::vector<Event> out;
  std::lock_guard lock(_mutex);
  out.swap(_events);
  return out;
}

DownloadJob::Waiting DownloadJob::LongestWaiting() const {
  Waiting w;
  std::lock_guard lock(_mutex);
  if (_activity.empty()) return w;
  auto oldest = std::min_element(_activity.begin(), _activity.end(),
                                 [](const Activity& a, const Activity& b) { return a.lastByte < b.lastByte; });
  w.fileName = oldest->form.empty() ? _items[oldest->item].file.name : oldest->form;
  w.received = oldest->received;
  w.size = oldest->form.empty() ? _items[oldest->item].file.size : oldest->size;
  w.idleSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - oldest->lastByte).count();
  return w;
}

// The activity list changes under the same lock as the event is queued, so the two agree for a
// reader. Retried and FellBack leave the entry and its lastByte alone: idle time runs on across
// tries until a body byte arrives.
void DownloadJob::Post(Event event) {
  std::lock_guard lock(_mutex);
  if (event.kind == Event::Kind::Begun) {
    _activity.push_back({event.item, 0, std::chrono::steady_clock::now()});
  } else if (event.kind == Event::Kind::Done || event.kind == Event::Kind::Failed) {
    std::erase_if(_activity, [&](const Activity& a) { return a.item == event.item; });
  } else if (event.kind == Event::Kind::Stopped || event.kind == Event::Kind::Refused) {
    _activity.clear();
  }
  _events.push_back(std::move(event));
}

// Moves the shared total by the change since the last count, because a sink can also lose bytes:
// with 700 counted and a sink now back at 0, 700 come off.
void DownloadJob::Count(Slot& slot) {
  const std::uint64_t now = slot.sink ? slot.sink->Received() : 0;
  if (now >= slot.counted) _bytes.fetch_add(now - slot.counted, std::memory_order_relaxed);
  else _bytes.fetch_sub(slot.counted - now, std::memory_order_relaxed);
  slot.counted = now;
}

namespace {
// Sizes come from the manifest, which may name any 64-bit value: a sum past the largest is the largest.
std::uint64_t Plus(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
}  // namespace

bool DownloadJob::Prepare() {
  _prepared = true;
  if (!_plan) return true;
  const DownloadPlan& plan = *_plan;
  // What is still to come over the network, and the content rebuilt from the forms that decode.
  std::uint64_t toFetch = 0, toRebuild = 0;
  for (auto& item : _items) {
    const std::string& name = item.file.name;
    // Only empty fields are filled, so an item may bring its own address or path; the proxies
    // below are overwritten in any case.
    if (item.mainUrl.empty()) item.mainUrl = plan.remote->MainUrl(name);
    if (item.fallbackUrl.empty()) item.fallbackUrl = plan.remote->FallbackUrl(name);
    if (item.temp.empty()) item.temp = CacheStore::TempPathIn(plan.cacheRoot, name);
    if (item.target.empty()) item.target = CacheStore::FilePathIn(plan.cacheRoot, name);
    if (item.bodyBytes == 0) item.bodyBytes = item.file.size;
    item.mainProxy = plan.mainProxy;
    item.mainRefusal = plan.mainRefusal;
    item.fallbackProxy = plan.fallbackProxy;
    item.fallbackRefusal = plan.fallbackRefusal;
    // The space estimate looks at the first form only, the one tried first.
    const bool plain = item.forms.empty() || item.forms.front().kind == DownloadForm::Kind::Plain;
    const std::uint64_t size = item.forms.empty() ? item.file.size : item.forms.front().form.size;
    const std::filesystem::path& temp = item.forms.empty() || item.forms.front().temp.empty() ? item.temp : item.forms.front().temp;
    std::error_code ec;
    const std::uint64_t partial = std::filesystem::file_size(temp, ec);
    // With a size of 100, a partial file of 30 leaves 70 to fetch, one of 100 or more leaves 0,
    // and no readable file leaves the full 100.
    toFetch = Plus(toFetch, ec ? size : partial < size ? size - partial : 0);
    if (!plain) toRebuild = Plus(toRebuild, item.file.size);
  }
  struct statvfs vfs;
  // When the file system cannot be queried, the check is skipped and the download goes ahead.
  if (::statvfs(plan.cacheRoot.c_str(), &vfs) == 0) {
    const std::uint64_t available = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    const std::uint64_t margin = plan.freeSpaceMargin;
    const std::uint64_t needed = Plus(Plus(toFetch, toRebuild), margin);
    if (available < needed) {
      auto bytes = [](std::uint64_t n) { return std::to_string(n) + " bytes"; };
      // Makes Finished true although no item was reported, and keeps later calls of Advance and
      // Stop from doing or posting anything.
      _stopped = true;
      Post({Event::Kind::Refused, 0,
            "not enough free space for the download: " + bytes(needed) + " needed (" + bytes(toFetch) +
                " to fetch" + (toRebuild ? ", " + bytes(toRebuild) + " to rebuild from them" : "") + " and a margin of " +
                bytes(margin) + "), " + bytes(available) + " available",
            0, -1});
      return false;
    }
  }
  return true;
}

void DownloadJob::Advance(HttpClient& http) {
  if (!_prepared && !Prepare()) return;
  // A try can end inside StartTry, for instance when the sink already holds everything, and then
  // Release calls back into Advance. The flag turns that inner call away and the loop below
  // refills the slot, so calls do not nest file after file.
  if (_advancing || _stopped) return;
  _advancing = true;
  while (static_cast<int>(_slots.size()) < _maxConcurrent && _next < _items.size()) {
    auto slot = std::make_unique<Slot>();
    slot->item = _next++;
    slot->sink = _makeSink(_items[slot->item]);
    Slot& s = *slot;
    // Slots live on the heap, so this reference and the pointer the callbacks capture survive
    // growth of the vector. StartTry may free the slot, so it is not used afterwards.
    _slots.push_back(std::move(slot));
    Post({Event::Kind::Begun, s.item, {}, 0, -1});
    StartTry(http, s);
  }
  _advancing = false;
}

void DownloadJob::StartTry(HttpClient& http, Slot& slot) {
  const DownloadItem& item = _items[slot.item];
  std::uint64_t resumeFrom = 0;
  std::string error;
  if (!slot.sink->Open(resumeFrom, error)) return EndTry(http, slot, false, error, true);
  Count(slot);
  // What a run waits on is this try's transfer from its start (a fallback's next form included).
  if (const DownloadForm* form = slot.sink->CurrentForm()) {
    std::lock_guard lock(_mutex);
    for (auto& a : _activity)
      if (a.item == slot.item) {
        a.form = form->form.name;
        a.size = form->form.size;
        a.received = slot.counted;
      }
  }
  if (slot.sink->AlreadyWhole()) return EndTry(http, slot, true, {}, true);

  // Attempts 0, 2, 4 go to the main address and 1, 3 to the fallback; a new form resets the count
  // and so begins at the main one.
  const bool main = slot.attempts % 2 == 0;
  const DownloadForm* form = slot.sink->CurrentForm();
  auto fetch = std::make_shared<HttpFetch>();
  fetch->url = form ? (main ? form->mainUrl : form->fallbackUrl) : (main ? item.mainUrl : item.fallbackUrl);
  fetch->proxy = main ? item.mainProxy : item.fallbackProxy;
  fetch->proxyRefusal = main ? item.mainRefusal : item.fallbackRefusal;
  fetch->limits = _limits;
  fetch->resumeFrom = resumeFrom;
  fetch->maxBodyBytes = form ? form->form.size : item.bodyBytes;
  Slot* s = &slot;
  fetch->onBodyStart = [this, s](HttpFetch& f) {
    bool ok = s->sink->BeginBody(f.bodyOffset, f.error);
    Count(*s);
    return ok;
  };
  fetch->onBody = [this, s](HttpFetch& f, const char* data, std::size_t size) {
    _received.fetch_add(size, std::memory_order_relaxed);
    bool ok = s->sink->Write(data, size, f.error);
    Count(*s);
    std::lock_guard lock(_mutex);
    for (auto& a : _activity) {
      if (a.item != s->item) continue;
      a.lastByte = std::chrono::steady_clock::now();
      a.received = s->counted;
    }
    return ok;
  };
  // A plain connection failure keeps the partial bytes for the next try to resume. After status
  // 416 the same offset would only be refused again, so they are dropped.
  fetch->onFinished = [this, s, &http](HttpFetch& f) {
    // What a server answered wrongly cannot be continued from.
    const bool keep = !(f.cutOff || f.status == 416 || f.rangeMismatch);
    EndTry(http, *s, f.ok, f.error, keep);
  };
  slot.fetch = fetch;
  http.Start(fetch);
}

// The error is taken by value because the slot lets go of the fetch it came from first. A transfer
// that went well can still fail in Complete, and is then handled below like any failed try.
void DownloadJob::EndTry(HttpClient& http, Slot& slot, bool ok, std::string error, bool keepPartial) {
  slot.fetch.reset();
  if (ok) {
    if (slot.sink->Complete(error)) {
      Count(slot);
      const DownloadForm* form = slot.sink->CurrentForm();
      Post({Event::Kind::Done, slot.item, {}, slot.sink->PlacedSize(), slot.sink->PlacedModifiedTime(),
            form ? form->kind : DownloadForm::Kind::Plain});
      return Release(http, slot);
    }
  }
  slot.sink->Abandon(keepPartial);
  // Counted after Abandon, so that bytes the sink threw away leave the total.
  Count(slot);
  std::string why;
  if (slot.sink->FallBack(slot.attempts < _tryAgain, why)) {
    // Another form is another transfer: it gets the full tries of its own.
    slot.attempts = 0;
    Post({Event::Kind::FellBack, slot.item, why + " (" + error + ")", slot.sink->CurrentForm()->form.size, -1,
          DownloadForm::Kind::Plain, slot.sink->DamagedBase()});
    return StartTry(http, slot);
  }
  // With tryAgain at 2, attempts becomes 1 and 2 for two more tries, and 3 ends in Failed: three
  // tries in all.
  if (++slot.attempts <= _tryAgain) {
    Post({Event::Kind::Retried, slot.item, std::move(error), 0, -1});
    return StartTry(http, slot);
  }
  // Its bytes no longer count towards the download.
  _bytes.fetch_sub(slot.counted, std::memory_order_relaxed);
  slot.counted = 0;
  Post({Event::Kind::Failed, slot.item, std::move(error), 0, -1});
  Release(http, slot);
}

void DownloadJob::Release(HttpClient& http, Slot& slot) {
  ++_reported;
  // Destroys the slot with its sink, so callers return straight after Release and must not touch
  // the slot again.
  std::erase_if(_slots, [&](const std::unique_ptr<Slot>& s) { return s.get() == &slot; });
  Advance(http);
}

void DownloadJob::Stop(HttpClient& http) {
  if (_stopped) return;
  _stopped = true;
  for (auto& slot : _slots) {
    if (slot->fetch) http.Cancel(slot->fetch);
    slot->sink->Abandon(true);
  }
  _slots.clear();
  // A job whose items were all reported as Done or Failed posts no Stopped event.
  if (_reported < _items.size()) Post({Event::Kind::Stopped, 0, {}, 0, -1});
}
