// SPDX-License-Identifier: MIT
#include "timeline.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#if !defined(_WIN32)
#  include <sys/resource.h>
#endif

namespace quillet::tools {

namespace {

// The line buffer of an input of a timeline starts at 64 KiB, enough for
// nearly every line; it grows for a longer line while that line is read.
constexpr std::size_t kTimelineBufferBase = std::size_t{1} << 16;
static_assert(kSourceJsonKept > kMostOpenInputs, "each open input keeps its own head");

struct TimelineInput {
  std::size_t order = 0;  // its place among the files, for ties
  InputReading reading;
  InputMark mark;          // where `next` starts
  Record next;             // the record it writes next; none while parked
  std::int64_t time = 0;   // of `next`
  std::size_t openAt = 0;  // its place among the open inputs, while open
};

// Earlier first; on a tie, the earlier file.
bool Before(const TimelineInput* a, const TimelineInput* b) {
  return a->time < b->time || (a->time == b->time && a->order < b->order);
}

// A min-heap of the inputs that have a record left.
struct Waiting {
  std::vector<TimelineInput*> heap;
  static bool After(const TimelineInput* a, const TimelineInput* b) { return Before(b, a); }
  void Push(TimelineInput* input) {
    heap.push_back(input);
    std::push_heap(heap.begin(), heap.end(), After);
  }
  TimelineInput* Pop() {
    std::pop_heap(heap.begin(), heap.end(), After);
    TimelineInput* const input = heap.back();
    heap.pop_back();
    return input;
  }
  const TimelineInput* Top() const { return heap.empty() ? nullptr : heap.front(); }
};

// The inputs whose files are open, never more than `limit`: before one
// more is opened, the one whose next record comes last (the one needed
// again last) is parked if there is no room.
struct OpenInputs {
  std::vector<TimelineInput*> inputs;
  std::size_t limit = kMostOpenInputs;
  void Add(TimelineInput* input) {
    input->openAt = inputs.size();
    inputs.push_back(input);
  }
  void Remove(TimelineInput* input) {
    TimelineInput* const last = inputs.back();
    inputs[input->openAt] = last;
    last->openAt = input->openAt;
    inputs.pop_back();
  }
  // Parks inputs until one more can be opened.
  void MakeRoom() {
    while (!inputs.empty() && inputs.size() >= limit) {
      TimelineInput* latest = nullptr;
      for (TimelineInput* input : inputs) {
        if (latest == nullptr || Before(latest, input)) latest = input;
      }
      Remove(latest);
      ParkInput(&latest->reading, latest->mark);
    }
  }
};

// Opens an input (`openOne` into `reading`) once there is room. Where the
// system has no descriptor left all the same (a limit the program cannot
// see, as a Windows program under Wine cannot; descriptors the process
// holds for other things; Wine's server at its own limit), open inputs
// are parked one at a time and the opening tried again, and the limit
// stays at what fitted: the system's limit found by meeting it.
template <typename OpenOne>
bool OpenWithRoom(OpenInputs* open, const InputReading& reading, const OpenOne& openOne,
                  std::string* error) {
  for (;;) {
    open->MakeRoom();
    if (openOne(error)) return true;
    if (!reading.bytes.noDescriptorLeft || open->inputs.empty()) return false;
    open->limit = open->inputs.size();  // MakeRoom parks one
  }
}

// A file waiting with a long line in its buffer gives the buffer back
// until its turn: only the file being written holds more than its base.
void ParkIfLong(OpenInputs* open, TimelineInput* input) {
  if (input->reading.parked || !HoldsALongLine(input->reading)) return;
  open->Remove(input);
  ParkInput(&input->reading, input->mark);
}

// Closes an input that has no record left, or hands it over to `kept`;
// false if it ended on an error.
bool Finish(TimelineInput* input, std::vector<std::unique_ptr<InputReading>>* kept) {
  const std::string error = InputError(input->reading);
  if (error.empty() && kept != nullptr) {
    // Parked where it stopped: the files kept hold no descriptor.
    InputMark end;
    MarkInput(input->reading, &end);
    ParkInput(&input->reading, end);
    kept->push_back(std::make_unique<InputReading>());
    MoveInputReading(&input->reading, kept->back().get());
    return true;
  }
  CloseInputReading(&input->reading);
  if (error.empty()) return true;
  ReportUnreadable(input->reading.source.file, error);
  return false;
}

// Reads the input's next record, noting first where it starts. False at
// the input's end.
bool Peek(TimelineInput* input) {
  MarkInput(input->reading, &input->mark);
  if (!NextRecord(&input->reading, &input->next)) return false;
  input->time = input->next.time;
  return true;
}

}  // namespace

std::size_t MostOpenInputs() {
  std::size_t most = kMostOpenInputs;
#if !defined(_WIN32)
  // Under a low limit on descriptors, half of it, leaving room for the rest
  // of the process.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const std::size_t half = static_cast<std::size_t>(limit.rlim_cur) / 2;
    if (half < most) most = half > 1 ? half : 1;
  }
#endif
  return most;
}

void ReportUnreadable(const std::string& path, const std::string& reason) {
  std::fprintf(stderr, "qlog-read: %s: %s\n", path.c_str(), reason.c_str());
}

bool ReadTimeline(const std::vector<DailyFile>& files, const Filter& filter, Output* output,
                  std::vector<std::unique_ptr<InputReading>>* keptAtEnd) {
  bool allRead = true;
  std::vector<std::unique_ptr<TimelineInput>> inputs(files.size());
  Waiting waiting;
  OpenInputs open;
  open.limit = MostOpenInputs();
  const auto drop = [&](TimelineInput* input) {
    allRead = Finish(input, keptAtEnd) && allRead;
    inputs[input->order].reset();
  };
  std::size_t toOpen = 0;
  while (!output->failed) {
    // A file joins once the timeline reaches the start of its day.
    const TimelineInput* const earliest = waiting.Top();
    if (toOpen < files.size() &&
        (earliest == nullptr || DaysSinceEpoch(files[toOpen].day) * 86400 <= earliest->time)) {
      auto& input = inputs[toOpen];
      input = std::make_unique<TimelineInput>();
      input->order = toOpen;
      input->reading.bufferBase = kTimelineBufferBase;
      input->reading.holdTornEnd = keptAtEnd != nullptr;
      std::string error;
      ++toOpen;
      const DailyFile& file = files[input->order];
      const auto openIt = [&](std::string* why) {
        return OpenInputReading(file.path, file.day, filter, &input->reading, why);
      };
      if (!OpenWithRoom(&open, input->reading, openIt, &error)) {
        ReportUnreadable(files[input->order].path, error);
        allRead = false;
        input.reset();
      } else if (Peek(input.get())) {
        waiting.Push(input.get());
        open.Add(input.get());
        ParkIfLong(&open, input.get());
      } else {
        drop(input.get());
      }
      continue;
    }
    if (earliest == nullptr) break;
    TimelineInput* const head = waiting.Pop();
    if (head->reading.parked) {
      // Opened again, it must give the record it was closed before.
      const std::int64_t time = head->time;
      std::string error;
      const auto resumeIt = [&](std::string* why) { return ResumeInput(&head->reading, why); };
      bool resumed = OpenWithRoom(&open, head->reading, resumeIt, &error);
      if (resumed) {
        open.Add(head);
        resumed = Peek(head) && head->time == time;
        if (!resumed) {
          error = InputError(head->reading);
          if (error.empty()) error = "the file changed while it was closed";
          open.Remove(head);
        }
      }
      if (!resumed) {
        ReportUnreadable(head->reading.source.file, error);
        allRead = false;
        CloseInputReading(&head->reading);
        inputs[head->order].reset();
        continue;
      }
    }
    if (!output->decoders.empty()) output->decoder = output->decoders[files[head->order].decoder];
    CopyRecord(&head->reading, head->next, output);
    if (Peek(head)) {
      waiting.Push(head);
      ParkIfLong(&open, head);
    } else {
      open.Remove(head);
      drop(head);
    }
  }
  for (TimelineInput* input : open.inputs) CloseInputReading(&input->reading);
  return allRead;
}

}  // namespace quillet::tools
