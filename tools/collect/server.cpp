// SPDX-License-Identifier: MIT
#include "server.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// librelp's header uses size_t without including what defines it, and
// declares its C functions without extern "C".
#include <stddef.h>
extern "C" {
#include <librelp.h>
}

#include "copies.h"
#include "frame.h"

namespace quillet::tools {
namespace {

using Clock = std::chrono::steady_clock;

// A copy that no line used for this long is closed, so that qlog-retain
// may compress a day no longer written.
constexpr std::chrono::seconds kIdleCopy(30);
// A line that cannot be written is tried again after 10 ms, then after
// twice as long each time, up to this.
constexpr std::chrono::milliseconds kLongestRetryWait(1000);
// While a line waits, it is said again this often.
constexpr std::chrono::seconds kWaitReminder(60);

void Say(const std::string& text) {
  const std::string line = "qlog-collect: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

struct Lane {
  HostSettings host;
  CopyStore store;
  std::mutex mutex;  // the store's: its line, or the closing of idle copies
  relpEngine_t* engine = nullptr;
  std::thread thread;
  std::atomic<bool> ended{false};
  relpRetVal result = RELP_RET_OK;
  std::atomic<bool> waiting{false};  // a line waits to be written
};

std::atomic<bool> stopping{false};
// The steady clock's milliseconds, read by the main thread at each of its
// wake-ups: a copy's last use needs no finer time, and no line a clock call.
std::atomic<std::int64_t> coarseNow{0};

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
      .count();
}
int shutdownNow = 0;  // librelp's own flag for a stop without delay
pthread_t mainThread;

thread_local Lane* currentLane = nullptr;

void Debug(char*, ...) {}

// A lane's engine waits in epoll_wait until something happens; this
// signal, without SA_RESTART, ends that wait once the engine is told to stop.
void Wake(int) {}

std::string LaneName(void* usr) {
  Lane* lane = currentLane != nullptr ? currentLane : static_cast<Lane*>(usr);
  return lane != nullptr ? lane->host.name : "?";
}

void OnAuthError(void* usr, char* who, char* what, relpRetVal) {
  Say(LaneName(usr) +
      ": refused a connection: " + (what != nullptr ? what : "TLS authentication failed") +
      " (peer: " + (who != nullptr ? who : "?") + ")");
}

// A session's failure (a failed TLS handshake among them) ends that
// session only; the shipper connects again.
void OnError(void* usr, char* who, char* what, relpRetVal code) {
  Say(LaneName(usr) + ": a connection failed: " + (who != nullptr ? who : "") + ": " +
      (what != nullptr ? what : "error") + " (librelp " + std::to_string(code) + ")");
}

void OnGenericError(char* who, char* what, relpRetVal code) { OnError(nullptr, who, what, code); }

// Never answers with an error: a line not written waits here, tried again
// with a growing pause, until it is written or the collector stops (then
// it stays unanswered, and the shipper sends it again to the next run).
relpRetVal OnLine(void* usr, unsigned char* hostname, unsigned char* ip, unsigned char* message,
                  size_t size) {
  Lane& lane = *static_cast<Lane*>(usr);
  std::lock_guard<std::mutex> hold(lane.mutex);
  ShippedLine shipped;
  if (!ParseFrame(std::string_view(reinterpret_cast<char*>(message), size), &shipped)) {
    ++lane.store.refused;
    Say(lane.host.name + ": refused a frame from " +
        (ip != nullptr ? reinterpret_cast<char*>(ip) : "?") +
        " that is not \"<header> PATH<TAB>OFFSET<TAB>LINE\"");
    return RELP_RET_OK;
  }
  (void)hostname;
  std::string reason;
  lane.store.now = coarseNow.load(std::memory_order_relaxed);
  Outcome outcome = TakeLine(&lane.store, shipped.path, shipped.offset, shipped.line, &reason);
  if (outcome != Outcome::kFailed) return RELP_RET_OK;

  const auto start = Clock::now();
  auto said = start;
  auto pause = std::chrono::milliseconds(10);
  Say(lane.host.name + ": " + reason + "; the line at offset " + std::to_string(shipped.offset) +
      " waits, and the host's lines after it");
  lane.waiting = true;
  for (;;) {
    while (stopping) std::this_thread::sleep_for(std::chrono::seconds(3600));
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, kLongestRetryWait);
    std::string again;
    outcome = TakeLine(&lane.store, shipped.path, shipped.offset, shipped.line, &again);
    if (outcome != Outcome::kFailed) break;
    if (Clock::now() - said >= kWaitReminder || again != reason) {
      said = Clock::now();
      reason = again;
      Say(lane.host.name + ": still waiting: " + reason);
    }
  }
  lane.waiting = false;
  const auto waited = std::chrono::duration<double>(Clock::now() - start).count();
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", waited);
  Say(lane.host.name + ": the line at offset " + std::to_string(shipped.offset) +
      " taken after waiting " + seconds + " s; going on");
  return RELP_RET_OK;
}

bool SetUp(Lane* lane, const CollectorSettings& settings, std::string* problem) {
  relpEngine_t* engine = nullptr;
  relpSrv_t* server = nullptr;
  auto fail = [&](const char* step, relpRetVal code) {
    *problem = lane->host.name + ": cannot set up its listener (" + step + ", librelp error " +
               std::to_string(code) + ")";
    return false;
  };
  relpRetVal code;
  if ((code = relpEngineConstruct(&engine)) != RELP_RET_OK) return fail("engine", code);
  lane->engine = engine;
  relpEngineSetDbgprint(engine, Debug);
  relpEngineSetShutdownImmdtPtr(engine, &shutdownNow);
  relpEngineSetDnsLookupMode(engine, 0);
  relpEngineSetOnAuthErr(engine, OnAuthError);
  relpEngineSetOnErr(engine, OnError);
  relpEngineSetOnGenericErr(engine, OnGenericError);
  if ((code = relpEngineSetSyslogRcv2(engine, OnLine)) != RELP_RET_OK) {
    return fail("receiver", code);
  }
  relpEngineSetEnableCmd(engine, reinterpret_cast<unsigned char*>(const_cast<char*>("syslog")),
                         eRelpCmdState_Required);
  if (!settings.plainTcp && (code = relpEngineSetTLSLibByName(engine, "openssl")) != RELP_RET_OK) {
    return fail("OpenSSL", code);
  }
  if ((code = relpEngineListnerConstruct(engine, &server)) != RELP_RET_OK) {
    return fail("listener", code);
  }
  std::string port = std::to_string(lane->host.port);
  relpSrvSetLstnPort(server, reinterpret_cast<unsigned char*>(port.data()));
  relpSrvSetLstnAddr(server,
                     reinterpret_cast<unsigned char*>(const_cast<char*>(settings.address.c_str())));
  relpSrvSetUsrPtr(server, lane);
  // Room for the longest line with its header and path.
  relpSrvSetMaxDataSize(server, std::max<std::uint64_t>(2200000, settings.longestLine + 65536));
  if (!settings.plainTcp) {
    if ((code = relpSrvEnableTLS2(server)) != RELP_RET_OK) return fail("TLS", code);
    relpSrvSetCACert(server, const_cast<char*>(settings.ca.c_str()));
    relpSrvSetOwnCert(server, const_cast<char*>(settings.certificate.c_str()));
    relpSrvSetPrivKey(server, const_cast<char*>(settings.key.c_str()));
    if ((code = relpSrvSetAuthMode(server, const_cast<char*>("name"))) != RELP_RET_OK) {
      return fail("authentication mode", code);
    }
    if ((code = relpSrvAddPermittedPeer(server, const_cast<char*>(lane->host.peer.c_str()))) !=
        RELP_RET_OK) {
      return fail("permitted peer", code);
    }
  }
  if ((code = relpEngineListnerConstructFinalize(engine, server)) != RELP_RET_OK) {
    return fail("listener", code);
  }
  return true;
}

// Open copies the descriptor limit leaves room for, shared among the
// hosts; each host keeps a few in any case, and gives back its own when
// the system runs out.
std::size_t CopiesPerHost(std::size_t hosts) {
  rlimit limit{};
  std::uint64_t files = 1024;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    files = limit.rlim_cur;
  }
  // Each host's listener, its engine's wake-up and a few connections.
  const std::uint64_t reserved = 32 + 8 * hosts;
  const std::uint64_t each = files > reserved ? (files - reserved) / hosts : 0;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(each, 2, 64));
}

}  // namespace

int RunCollector(const CollectorSettings& settings) {
  mainThread = pthread_self();
  // The threads inherit the mask: only this one takes the signals.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  struct sigaction wake {};
  wake.sa_handler = Wake;
  sigemptyset(&wake.sa_mask);
  sigaction(SIGUSR2, &wake, nullptr);
  sigaddset(&signals, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  sigdelset(&signals, SIGUSR2);
  umask(027);

  std::vector<std::unique_ptr<Lane>> lanes;
  const std::size_t copiesEach = CopiesPerHost(settings.hosts.size());
  for (const HostSettings& host : settings.hosts) {
    auto lane = std::make_unique<Lane>();
    lane->host = host;
    lane->store.root = settings.root;
    lane->store.host = host.name;
    lane->store.longestLine = settings.longestLine;
    lane->store.synced = settings.synced;
    lane->store.mostOpen = copiesEach;
    std::string problem;
    if (!SetUp(lane.get(), settings, &problem)) {
      Say(problem);
      return 1;
    }
    lanes.push_back(std::move(lane));
  }
  for (auto& lane : lanes) {
    Say(lane->host.name + ": listening on " + settings.address + " port " +
        std::to_string(lane->host.port) +
        (settings.plainTcp ? " (plain TCP)" : " for " + lane->host.peer) + ", copies in " +
        settings.root + "/" + lane->host.name);
    Lane* one = lane.get();
    one->thread = std::thread([one] {
      currentLane = one;
      sigset_t wake;
      sigemptyset(&wake);
      sigaddset(&wake, SIGUSR2);
      pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
      one->result = relpEngineRun(one->engine);
      one->ended = true;
      pthread_kill(mainThread, SIGUSR1);
    });
  }

  int status = 0;
  for (;;) {
    coarseNow = NowMs();
    const timespec wait{std::chrono::seconds(kIdleCopy).count() / 3, 0};
    const int got = sigtimedwait(&signals, nullptr, &wait);
    if (got == SIGTERM || got == SIGINT) {
      Say(std::string("stopping on ") + (got == SIGTERM ? "SIGTERM" : "SIGINT"));
      break;
    }
    bool laneEnded = false;
    for (auto& lane : lanes) {
      if (lane->ended && !stopping) {
        Say(lane->host.name + ": cannot listen on " + settings.address + " port " +
            std::to_string(lane->host.port) + " (librelp error " + std::to_string(lane->result) +
            ")");
        laneEnded = true;
      }
    }
    if (laneEnded) {
      status = 1;
      break;
    }
    coarseNow = NowMs();
    const std::int64_t idleSince =
        coarseNow - std::chrono::duration_cast<std::chrono::milliseconds>(kIdleCopy).count();
    for (auto& lane : lanes) {
      std::unique_lock<std::mutex> hold(lane->mutex, std::try_to_lock);
      if (hold.owns_lock()) CloseCopiesUnusedSince(&lane->store, idleSince);
    }
  }

  stopping = true;
  for (auto& lane : lanes) {
    relpEngineSetStop(lane->engine);
    if (!lane->ended && !lane->waiting) pthread_kill(lane->thread.native_handle(), SIGUSR2);
  }
  // A lane whose line waits never answers it: the shipper sends it again.
  const auto end = Clock::now() + std::chrono::seconds(5);
  std::size_t unanswered = 0;
  for (auto& lane : lanes) {
    while (!lane->ended && !lane->waiting && Clock::now() < end) {
      const timespec step{0, 20 * 1000 * 1000};
      sigtimedwait(&signals, nullptr, &step);
    }
    if (!lane->ended) {
      ++unanswered;
      continue;
    }
    lane->thread.join();
    std::lock_guard<std::mutex> hold(lane->mutex);
    CloseCopies(&lane->store);
    relpEngineDestruct(&lane->engine);
    const CopyStore& store = lane->store;
    Say(lane->host.name + ": " + std::to_string(store.written) + " lines written, " +
        std::to_string(store.duplicates) + " duplicates dropped, " +
        std::to_string(store.emptyLinesFilled) + " empty lines filled, " +
        std::to_string(store.refused) + " refused");
  }
  std::fflush(stderr);
  if (unanswered > 0) {
    Say(std::to_string(unanswered) +
        " hosts' lines waited to be written and were not answered; their shippers send them "
        "again");
    std::fflush(stderr);
    _exit(status);
  }
  return status;
}

}  // namespace quillet::tools
