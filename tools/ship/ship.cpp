// SPDX-License-Identifier: MIT
#include "ship.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <thread>

#include "connection.h"
#include "follow.h"
#include "relp.h"
#include "state.h"

namespace quillet::tools {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Sends the followed lines to the collector over one connection at a time and records how far each
// file is acknowledged. RunShipper loads the credentials and the saved offsets, then connects and
// runs sessions until told to stop, with growing pauses after failures. In a session, lines go
// from the follower into frames and wait in a queue of frames in flight; answers take them off its
// front and move their file's acknowledged offset. SaveState writes only those offsets, so a line
// cut off by a broken session or a stop is sent again, and the collector may see it twice.
constexpr int kFirstRetryMs = 1000;
constexpr int kLastRetryMs = 30000;
constexpr auto kLookAgain = milliseconds(250);   // at the folders
constexpr auto kSaveEvery = milliseconds(200);   // the acknowledged offsets
constexpr auto kStopWait = milliseconds(10000);  // for what is in flight, at a stop
constexpr auto kSilence = milliseconds(60000);   // a collector that no longer answers
// Bounds the memory held by long lines, which a window counted in frames does not. It is tested
// before a line is added, so the last one may go past it.
constexpr std::size_t kMostBytesInFlight = 32u << 20;
constexpr std::size_t kSendAtOnce = 256u << 10;

// One line sent and not yet settled. The file belongs to the follower's map; end is the offset
// just after the line, and bytes is the size of the whole frame.
struct InFlight {
  std::uint64_t txnr = 0;
  FollowedFile* file = nullptr;
  std::uint64_t end = 0;
  std::size_t bytes = 0;
  bool acknowledged = false;
};

struct Shipper {
  const ShipSettings* settings = nullptr;
  ShipControl* control = nullptr;
  Credentials* credentials = nullptr;
  Follower follower;
  std::string host;
  bool dirty = false;  // acknowledged offsets not yet saved
  Clock::time_point lastSave{};
  std::string lastSaveError;
};

void Say(Shipper* shipper, const std::string& what) {
  if (shipper->control->say) shipper->control->say(what);
}

void SayProblems(Shipper* shipper) {
  for (const std::string& problem : shipper->follower.problems) Say(shipper, problem);
  shipper->follower.problems.clear();
}

// On failure dirty stays set, so the session tries again on its next round; the same error is said
// only once until it changes or a save succeeds.
void SaveState(Shipper* shipper) {
  std::string error;
  if (!WriteShipState(shipper->settings->state, FollowerState(shipper->follower), &error)) {
    if (error != shipper->lastSaveError) Say(shipper, "cannot save the offsets: " + error);
    shipper->lastSaveError = error;
    return;
  }
  shipper->lastSaveError.clear();
  shipper->dirty = false;
  shipper->lastSave = Clock::now();
}

// Sleeps in steps of 20 ms, so a stop does not wait for the end of a 30 s pause.
void SleepUnlessStopped(ShipControl* control, int ms) {
  const auto end = Clock::now() + milliseconds(ms);
  while (!control->stop && Clock::now() < end) std::this_thread::sleep_for(milliseconds(20));
}

// A compressed day read to its end, and all of it acknowledged, is never
// read again.
void MarkWholeDays(Shipper* shipper, const std::deque<InFlight>& inFlight) {
  for (auto& [path, file] : shipper->follower.files) {
    // Skips a day unless its .gz was read to the end, every byte given out is acknowledged, and
    // only the .gz is left in the folder. While the .log is listed the day stays open.
    if (!file->ended || file->acknowledged.whole || file->acknowledged.offset != file->readAt ||
        !file->gzipListed || file->logListed) {
      continue;
    }
    const bool waiting = std::any_of(inFlight.begin(), inFlight.end(),
                                     [&](const InFlight& one) { return one.file == file.get(); });
    if (waiting) continue;
    file->acknowledged.whole = true;
    shipper->dirty = true;
  }
}

void AppendLineFrame(std::uint64_t txnr, const std::string& host, const FollowedFile& file,
                     const Line& line, std::string* out) {
  // "<14>1 - HOST quillet - - - PATH TAB OFFSET TAB LINE", as the rsyslog
  // shipper's template makes it.
  const std::string offset = std::to_string(line.offset);
  // Counted ahead because the length stands before the data. The fixed pieces are 8 and 15 bytes;
  // with a host of 4, a path of 17, an offset of 3 digits and a line of 10 the sum is
  // 8+4+15+17+1+3+1+10 = 59. A change to the text below must change this sum too.
  const std::size_t length =
      8 + host.size() + 15 + file.path.size() + 1 + offset.size() + 1 + line.bytes.size();
  out->append(std::to_string(txnr));
  out->append(" syslog ");
  out->append(std::to_string(length));
  out->append(" <14>1 - ");
  out->append(host);
  out->append(" quillet - - - ");
  out->append(file.path);
  out->push_back('\t');
  out->append(offset);
  out->push_back('\t');
  out->append(line.bytes.data(), line.bytes.size());
  out->push_back('\n');
}

// Waits for the answer to `txnr`. Empty when it came with 200.
std::string AwaitAnswer(Connection* connection, std::uint64_t txnr, std::string* in,
                        int timeoutMs) {
  const auto end = Clock::now() + milliseconds(timeoutMs);
  std::string error;
  for (;;) {
    std::size_t start = 0;
    RelpResponse frame;
    const int took = TakeRelpFrame(*in, &start, &frame, &error);
    if (took < 0) return error;
    if (took > 0) {
      // Only the frame taken is removed; bytes after it stay in the buffer for the next reader.
      in->erase(0, start);
      if (frame.command == "serverclose") return "the collector closed the session";
      if (frame.txnr != txnr || frame.command != "rsp") {
        return "the collector answered out of turn";
      }
      if (RelpStatus(frame.data) != 200) return "the collector answered: " + frame.data;
      return "";
    }
    if (Clock::now() > end) return "the collector did not answer";
    if (!ReceiveBytes(connection, 100, in, &error)) return error;
  }
}

// One session; returns why it ended ("" for a stop). *opened tells whether
// the collector took the session at all.
std::string RunSession(Shipper* shipper, Connection* connection, bool* opened) {
  const ShipSettings& settings = *shipper->settings;
  ShipControl* control = shipper->control;
  std::string out;
  std::string in;
  AppendRelpFrame(1, "open", RelpOpenOffers(), &out);
  std::string error;
  if (!SendBytes(connection, out, &error)) return error;
  out.clear();
  std::string answer = AwaitAnswer(connection, 1, &in, 10000);
  if (!answer.empty()) return answer;
  *opened = true;

  std::deque<InFlight> inFlight;
  std::size_t bytesInFlight = 0;
  // Transaction 1 was the open command.
  std::uint64_t next = 2;
  // Set back by one interval, so the first round looks at the folders at once.
  auto lastLook = Clock::now() - kLookAgain;
  auto lastHeard = Clock::now();
  bool stopping = false;
  auto stopBy = Clock::now();
  for (;;) {
    const auto now = Clock::now();
    // The deadline is fixed once, when the stop is first seen. From then on no new lines are read,
    // and the loop only collects answers.
    if (control->stop && !stopping) {
      stopping = true;
      stopBy = now + kStopWait;
    }
    bool more = false;  // lines left to send once the window has room
    if (!stopping) {
      if (now - lastLook >= kLookAgain) {
        RefreshFollower(&shipper->follower);
        MarkWholeDays(shipper, inFlight);
        SayProblems(shipper);
        lastLook = now;
      }
      // Goes through the files in path order, so of one log's days in a folder the earliest goes
      // first.
      for (auto& [path, file] : shipper->follower.files) {
        while (inFlight.size() < static_cast<std::size_t>(settings.window) &&
               bytesInFlight < kMostBytesInFlight) {
          Line line;
          if (!NextLine(&shipper->follower, file.get(), &line)) break;
          const std::size_t before = out.size();
          // Copies the line into the output at once, as its bytes are valid only until the next
          // call of NextLine.
          AppendLineFrame(next, shipper->host, *file, line, &out);
          inFlight.push_back({next++, file.get(), line.end, out.size() - before, false});
          bytesInFlight += out.size() - before;
          // Sent in pieces of about 256 KiB, so a full window does not pile up in one buffer.
          if (out.size() >= kSendAtOnce) {
            if (!SendBytes(connection, out, &error)) return error;
            out.clear();
          }
        }
        // No room is left for the files further on either, so the round ends here and waits for
        // answers.
        if (inFlight.size() >= static_cast<std::size_t>(settings.window) ||
            bytesInFlight >= kMostBytesInFlight) {
          more = true;
          break;
        }
      }
      SayProblems(shipper);
    }
    if (!out.empty()) {
      if (!SendBytes(connection, out, &error)) return error;
      out.clear();
    }
    if (stopping && (inFlight.empty() || now > stopBy)) {
      // The close command is sent only when every line is answered. Its own answer changes
      // nothing, so a failure here is ignored. With lines still open after 10 s the session just
      // ends and their offsets stay unacknowledged.
      if (inFlight.empty()) {
        AppendRelpFrame(next, "close", "", &out);
        if (SendBytes(connection, out, &error)) AwaitAnswer(connection, next, &in, 2000);
      }
      return "";
    }
    // With the window full, wait for answers; with nothing to send, wait a
    // little for answers before looking at the files again.
    const int waitMs = more ? 1000 : (inFlight.empty() ? 50 : 20);
    const std::size_t had = in.size();
    if (!ReceiveBytes(connection, waitMs, &in, &error)) return error;
    if (in.size() > had) lastHeard = Clock::now();
    std::size_t start = 0;
    for (;;) {
      RelpResponse frame;
      const int took = TakeRelpFrame(in, &start, &frame, &error);
      if (took < 0) return error;
      if (took == 0) break;
      if (frame.command == "serverclose") return "the collector closed the session";
      if (frame.command != "rsp") return "the collector sent a \"" + frame.command + "\"";
      auto one = std::find_if(inFlight.begin(), inFlight.end(),
                              [&](const InFlight& sent) { return sent.txnr == frame.txnr; });
      if (one == inFlight.end()) return "the collector answered a frame it was not sent";
      // The offset stays before the refused line, and ending the session makes the next one start
      // from it again.
      if (RelpStatus(frame.data) != 200) {
        return "the collector refused the line of " + one->file->path +
               " at its offset: " + frame.data;
      }
      one->acknowledged = true;
      while (!inFlight.empty() && inFlight.front().acknowledged) {
        // Lines of one file go out in order and are answered in order, so
        // the file's offset moves only forward.
        InFlight& done = inFlight.front();
        done.file->acknowledged.offset = done.end;
        bytesInFlight -= done.bytes;
        inFlight.pop_front();
        shipper->dirty = true;
      }
    }
    in.erase(0, start);
    if (!inFlight.empty() && Clock::now() - lastHeard > kSilence) {
      return "the collector did not answer for 60 s";
    }
    // Saving at most every 200 ms spares the disk a write for each answer; a crash in between
    // costs only lines sent twice.
    if (shipper->dirty && Clock::now() - shipper->lastSave >= kSaveEvery) SaveState(shipper);
  }
}

}  // namespace

// Returns 1 only when the start fails, before any connection is made. A collector that is down is
// no failure; it is tried again until the stop.
int RunShipper(const ShipSettings& settings, ShipControl* control) {
  Shipper shipper;
  shipper.settings = &settings;
  shipper.control = control;
  std::string error;
  if (!LoadCredentials(settings, &shipper.credentials, &error)) {
    Say(&shipper, error);
    return 1;
  }
  ShipState state;
  if (!ReadShipState(settings.state, &state, &error)) {
    Say(&shipper, error);
    FreeCredentials(shipper.credentials);
    return 1;
  }
  // Writes back what was just read, to learn now that the state file cannot be written and not
  // after lines have been sent.
  if (!WriteShipState(settings.state, state, &error)) {
    Say(&shipper, "cannot save the offsets: " + error);
    FreeCredentials(shipper.credentials);
    return 1;
  }
  shipper.host = HostName();
  shipper.follower.folders = settings.folders;
  shipper.follower.longestLine = settings.longestLine;
  // The saved offsets have to be in place before the first look at the folders, or known files
  // would start from 0.
  StartFollower(&shipper.follower, state);
  RefreshFollower(&shipper.follower);
  SayProblems(&shipper);

  int retryMs = kFirstRetryMs;
  std::string trouble;
  while (!control->stop) {
    Connection* connection = nullptr;
    std::string why;
    bool opened = false;
    if (Connect(settings, shipper.credentials, &connection, &why)) {
      why = RunSession(&shipper, connection, &opened);
      CloseConnection(connection);
      // Lines read but not acknowledged must be read again, since the next session knows nothing
      // of the frames in flight.
      RewindFollower(&shipper.follower);
      if (shipper.dirty) SaveState(&shipper);
    }
    // Only a session the collector accepted resets the pause; a connection that fails before that
    // keeps it growing.
    if (opened) {
      if (!trouble.empty()) Say(&shipper, "sending to the collector again");
      trouble.clear();
      retryMs = kFirstRetryMs;
    }
    if (control->stop) break;
    // The same reason is said once, not at each attempt, while the collector stays away.
    if (why != trouble) Say(&shipper, why + "; trying again");
    trouble = why;
    SleepUnlessStopped(control, retryMs);
    // The pauses run 1, 2, 4, 8, 16 and then 30 s.
    retryMs = std::min(retryMs * 2, kLastRetryMs);
  }
  // No session is left, so nothing can be in flight and the list is empty. It comes before the
  // save, so that days marked here are written too.
  MarkWholeDays(&shipper, {});
  SaveState(&shipper);
  CloseFollower(&shipper.follower);
  FreeCredentials(shipper.credentials);
  return 0;
}

}  // namespace quillet::tools
