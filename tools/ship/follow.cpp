// SPDX-License-Identifier: MIT
#include "follow.h"

#include <zlib.h>

#include <cstring>
#include <system_error>

#include "log_files.h"

namespace quillet::tools {
namespace {

// What NextLine asks for in one read. It trims the buffer to the longest line before reading, so
// the buffer holds at most that length plus this much.
constexpr std::size_t kReadSize = 256 * 1024;

// Which forms of one day a listing found. Both can be set at once, and OpenAt then tries the log
// first.
struct Listed {
  bool log = false;
  bool gzip = false;
};

// Leaves buffer and offsets alone, so OpenAt can later go on from the same place. Does nothing for
// a file that is not open.
void CloseOpen(FollowedFile* file) {
  CloseSharedFile(&file->log);
  if (file->gzip != nullptr) gzclose(static_cast<gzFile>(file->gzip));
  file->gzip = nullptr;
}

// Goes back to the acknowledged offset. The file is closed too, because a gzip stream reads on
// from its own position and would not follow readAt back; clearing `ended` lets a finished file be
// read again.
void Restart(FollowedFile* file) {
  CloseOpen(file);
  file->buffer.clear();
  file->consumed = 0;
  file->scanned = 0;
  file->cutting = false;
  file->skipped = 0;
  file->ended = false;
  file->readAt = file->acknowledged.offset;
}

// Reports each distinct text once: the same failure comes back on every poll, and `said` remembers
// what was already put into `problems`.
void Say(Follower* follower, const std::string& what) {
  for (const std::string& said : follower->said) {
    if (said == what) return;
  }
  follower->said.push_back(what);
  follower->problems.push_back(what);
}

// Opens the file where its next bytes are: the .log while it is there, else
// the .gz, decompressed up to the offset.
bool OpenAt(Follower* follower, FollowedFile* file, std::uint64_t at) {
  // At most one of the two is open. `at` does not matter then: log reads carry their own offset,
  // and the gzip stream already stands behind the last byte read.
  if (file->log.handle != -1 || file->gzip != nullptr) return true;
  std::string error;
  bool missing = false;
  if (file->logListed) {
    if (OpenSharedFile(file->path, &file->log, &missing, &error)) return true;
    // A log that vanished after the listing is no problem to report; the .gz is tried instead, if
    // it was listed.
    if (!missing) {
      Say(follower, "cannot read " + error);
      return false;
    }
  }
  if (!file->gzipListed) return false;
  gzFile gzip = gzopen(file->gzipPath.c_str(), "rb");
  if (gzip == nullptr) {
    Say(follower, "cannot read " + file->gzipPath);
    return false;
  }
  // Has to come before the first read or seek, as zlib allocates its buffers then.
  gzbuffer(gzip, 128 * 1024);
  if (at > 0 && gzseek(gzip, static_cast<z_off_t>(at), SEEK_SET) != static_cast<z_off_t>(at)) {
    Say(follower, file->gzipPath + " holds fewer than the " + std::to_string(at) +
                      " bytes already sent of its day; nothing more is sent from it");
    gzclose(gzip);
    file->ended = true;
    return false;
  }
  file->gzip = gzip;
  return true;
}

}  // namespace

// Takes up the saved offsets without touching the disk. The files count as not seen until
// RefreshFollower finds them, and FollowerState leaves them out until then.
void StartFollower(Follower* follower, const ShipState& state) {
  for (const auto& [path, one] : state) {
    auto file = std::make_unique<FollowedFile>();
    file->path = path;
    file->gzipPath = path + ".gz";
    file->acknowledged = one;
    file->readAt = one.offset;
    file->seen = false;
    follower->files[path] = std::move(file);
  }
}

void RefreshFollower(Follower* follower) {
  std::map<std::string, Listed> listed;
  for (const std::string& folder : follower->folders) {
    std::error_code error;
    const auto entries = ListLogFiles(folder, error);
    if (error) {
      Say(follower, "cannot list " + folder + ": " + error.message());
      continue;
    }
    std::string prefix = folder;
    // The resulting path text is the key that saved state is matched by: "logs" and "logs/" give
    // the same key, while "./logs" gives another.
    if (prefix.empty() || (prefix.back() != '/' && prefix.back() != PathSeparator())) {
      prefix.push_back(PathSeparator());
    }
    for (const LogFileEntry& entry : entries) {
      LogFileName name = entry.name;
      const bool compressed = name.compressed;
      // With the flag cleared, a log and its compressed copy yield the same path and share one
      // entry.
      name.compressed = false;
      Listed& one = listed[prefix + LogFileNameText(name)];
      (compressed ? one.gzip : one.log) = true;
    }
  }
  // Only the flags change here; a file that is open stays open, so NextLine can finish reading a
  // log that has left the folder.
  for (auto& [path, file] : follower->files) {
    const auto found = listed.find(path);
    file->seen = found != listed.end();
    file->logListed = file->seen && found->second.log;
    file->gzipListed = file->seen && found->second.gzip;
  }
  for (const auto& [path, one] : listed) {
    if (follower->files.count(path) != 0) continue;
    auto file = std::make_unique<FollowedFile>();
    file->path = path;
    file->gzipPath = path + ".gz";
    file->logListed = one.log;
    file->gzipListed = one.gzip;
    follower->files[path] = std::move(file);
  }
  // A file gone from its folder is forgotten once nothing of it is open.
  for (auto it = follower->files.begin(); it != follower->files.end();) {
    FollowedFile& file = *it->second;
    // Must follow the update of `seen` above. Erasing destroys the FollowedFile, so pointers to it
    // do not outlive this call.
    if (!file.seen && file.log.handle == -1 && file.gzip == nullptr) {
      it = follower->files.erase(it);
    } else {
      ++it;
    }
  }
}

bool NextLine(Follower* follower, FollowedFile* file, Line* line) {
  // The previous line is dropped only now, because the view given out for it points into this
  // buffer. Afterwards readAt is again the offset of the buffer's first byte.
  if (file->consumed > 0) {
    file->buffer.erase(0, file->consumed);
    file->readAt += file->consumed;
    file->consumed = 0;
    file->scanned = 0;
  }
  if (file->acknowledged.whole || file->ended) return false;
  const std::size_t longest = static_cast<std::size_t>(follower->longestLine);
  for (;;) {
    // Starts at `scanned`, so bytes already searched without finding an LF are not searched again
    // after each read.
    const void* lf = file->buffer.size() > file->scanned
                         ? std::memchr(file->buffer.data() + file->scanned, '\n',
                                       file->buffer.size() - file->scanned)
                         : nullptr;
    if (lf != nullptr) {
      const std::size_t at =
          static_cast<std::size_t>(static_cast<const char*>(lf) - file->buffer.data());
      line->offset = file->readAt;
      if (file->cutting) {
        // The kept part is the first `longest` bytes; the rest was skipped.
        line->bytes = std::string_view(file->buffer.data(), longest);
        // With longest 100, a line of 1000 bytes at offset 5000 and 600 bytes skipped so far, the
        // LF lies at buffer index 400: 5000 + 100 + 600 + 300 + 1 = 6001, the start of the next
        // line.
        line->end = file->readAt + longest + file->skipped + (at - longest) + 1;
        file->consumed = at + 1;
        // The skipped bytes are not in the buffer, so `consumed` cannot cover them. In the example
        // readAt becomes 5600, and the next call adds 401 to reach 6001.
        file->readAt += file->skipped;
        file->cutting = false;
        file->skipped = 0;
      } else {
        line->bytes = std::string_view(file->buffer.data(), at);
        line->end = file->readAt + at + 1;
        file->consumed = at + 1;
      }
      return true;
    }
    file->scanned = file->buffer.size();
    if (file->buffer.size() > longest) {
      // Too long to send whole: keep its head, count the rest until its end.
      file->skipped += file->buffer.size() - longest;
      file->buffer.resize(longest);
      file->scanned = longest;
      file->cutting = true;
    }
    // The first byte not read yet: what is buffered and what was skipped both lie behind readAt.
    const std::uint64_t next = file->readAt + file->buffer.size() + file->skipped;
    if (!OpenAt(follower, file, next)) return false;
    const std::size_t old = file->buffer.size();
    file->buffer.resize(old + kReadSize);
    long long got = 0;
    if (file->gzip != nullptr) {
      got = gzread(static_cast<gzFile>(file->gzip), file->buffer.data() + old, kReadSize);
    } else {
      got = ReadSharedFile(&file->log, next, file->buffer.data() + old, kReadSize);
    }
    // Cuts off the unfilled part of the buffer; an error counts as 0 bytes, so the partial line is
    // kept and reading can resume after a reopen.
    file->buffer.resize(old + static_cast<std::size_t>(got > 0 ? got : 0));
    if (got < 0) {
      Say(follower, "cannot read " + (file->gzip != nullptr ? file->gzipPath : file->path));
      CloseOpen(file);
      return false;
    }
    // At the end of a log that is still listed nothing is reset: the file stays open, and a later
    // call reads on behind the partial line.
    if (got == 0) {
      if (file->gzip != nullptr) {
        // A compressed day does not grow: what is left without an LF is
        // a line the host never ended.
        file->ended = true;
        CloseOpen(file);
      } else if (!file->logListed) {
        // The day was compressed (or removed) while it was read: the
        // .gz, if any, is read on from where the line that is not whole
        // yet starts.
        CloseOpen(file);
        file->buffer.clear();
        file->scanned = 0;
        file->cutting = false;
        file->skipped = 0;
        if (!file->gzipListed) file->ended = true;
      }
      return false;
    }
  }
}

// Lines handed out but not acknowledged will be returned again by NextLine, and views into the old
// buffers are no longer valid.
void RewindFollower(Follower* follower) {
  for (auto& [path, file] : follower->files) Restart(file.get());
}

// Saves the acknowledged offset, not readAt, so lines read but not yet acknowledged are read again
// after a restart. Files the last refresh did not see are left out.
ShipState FollowerState(const Follower& follower) {
  ShipState state;
  for (const auto& [path, file] : follower.files) {
    if (file->seen) state[path] = file->acknowledged;
  }
  return state;
}

// Offsets and buffers stay, so a later NextLine would open the files again and go on where it
// stopped.
void CloseFollower(Follower* follower) {
  for (auto& [path, file] : follower->files) CloseOpen(file.get());
}

}  // namespace quillet::tools
