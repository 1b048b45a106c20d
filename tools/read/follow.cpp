// SPDX-License-Identifier: MIT
#include "follow.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "folder.h"
#include "log_files.h"
#include "timeline.h"
#include "watch.h"

namespace quillet::tools {

namespace {

constexpr std::size_t kMostOpenFollowed = 32;

struct FollowedFile {
  std::string path;
  std::size_t folder = 0;
  unsigned char decoder = 0;     // DailyFile::decoder
  std::optional<CivilDate> day;  // from its name
  // Where reading stopped (before a torn last line), open or parked; null
  // before the file is there, and after it went.
  std::unique_ptr<InputReading> reading;
  FileIdentity identity;       // of the file read
  bool done = false;           // compressed, or unreadable: not read again
  std::uint64_t lastRead = 0;  // when it was last read, in catch-ups
};

struct WatchedFolder {
  std::string path;
  bool wholeFolder = false;   // its new daily files are followed too
  bool root = false;          // a collector's root: its new host folders too
  unsigned char decoder = 0;  // of its files (DailyFile::decoder)
};

struct Following {
  const Filter* filter = nullptr;
  Output* output = nullptr;
  std::vector<WatchedFolder> folders;
  std::vector<std::unique_ptr<FollowedFile>> files;
  std::map<std::pair<std::size_t, std::string>, FollowedFile*> byName;
  // The files whose reading is open, the ones read last: a file written to
  // often stays open, and any number of files takes at most `mostOpen`
  // descriptors (the others are parked where they stopped).
  std::vector<FollowedFile*> open;
  std::size_t mostOpen = kMostOpenFollowed;
  std::uint64_t catchUps = 0;
  const std::vector<HostDecoder>* hostDecoders = nullptr;
  Watch* watch = nullptr;  // once the folders are watched
  bool allRead = true;
};

std::string FileNameOf(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

std::optional<CivilDate> DayOf(const std::string& fileName) {
  const auto name = ParseLogFileName(fileName);
  if (!name) return std::nullopt;
  return CivilDate{name->year, name->month, name->day};
}

bool IsFolder(const std::string& input) {
  std::error_code error;
  return std::filesystem::is_directory(std::filesystem::path(input), error);
}

// The decoder said for a host folder, by its own name, as ListFolders
// gives it to the folder's files.
unsigned char DecoderOf(const Following& following, const std::string& folder) {
  std::filesystem::path path(folder);
  if (!path.has_filename()) path = path.parent_path();  // "web1/" is "web1"
  unsigned char decoder = 0;
  for (const HostDecoder& said : *following.hostDecoders) {
    if (said.folder == path.filename().string()) decoder = said.decoder;
  }
  return decoder;
}

std::size_t AddFolder(Following* following, const std::string& path, bool wholeFolder,
                      bool root = false) {
  for (std::size_t at = 0; at < following->folders.size(); ++at) {
    if (following->folders[at].path == path) {
      following->folders[at].wholeFolder |= wholeFolder;
      following->folders[at].root |= root;
      return at;
    }
  }
  following->folders.push_back({path, wholeFolder, root, DecoderOf(*following, path)});
  // A folder found while following is watched from now on.
  if (following->watch != nullptr) {
    std::string error;
    if (!AddWatchedFolder(following->watch, path, &error)) {
      ReportUnreadable(path, error);
      following->allRead = false;
    }
  }
  return following->folders.size() - 1;
}

FollowedFile* AddFile(Following* following, std::size_t folder, const std::string& path) {
  const auto key = std::make_pair(folder, FileNameOf(path));
  const auto known = following->byName.find(key);
  if (known != following->byName.end()) return known->second;
  auto file = std::make_unique<FollowedFile>();
  file->path = path;
  file->folder = folder;
  file->day = DayOf(key.second);
  file->decoder = following->folders[folder].decoder;
  following->files.push_back(std::move(file));
  following->byName[key] = following->files.back().get();
  return following->files.back().get();
}

void Forget(Following* following, FollowedFile* file) {
  for (auto at = following->open.begin(); at != following->open.end(); ++at) {
    if (*at == file) {
      following->open.erase(at);
      return;
    }
  }
}

void Close(Following* following, FollowedFile* file) {
  if (file->reading == nullptr) return;
  Forget(following, file);
  CloseInputReading(file->reading.get());
  file->reading.reset();
}

void Park(Following* following, FollowedFile* file) {
  InputReading* const reading = file->reading.get();
  if (reading == nullptr || reading->parked) return;
  Forget(following, file);
  InputMark mark;
  MarkInput(*reading, &mark);
  ParkInput(reading, mark);
}

// Counts a file as open, parking the one read longest ago when there are
// too many.
void CountOpen(Following* following, FollowedFile* file) {
  file->lastRead = ++following->catchUps;
  Forget(following, file);
  following->open.push_back(file);
  while (following->open.size() > following->mostOpen) {
    FollowedFile* oldest = following->open.front();
    for (FollowedFile* other : following->open) {
      if (other->lastRead < oldest->lastRead) oldest = other;
    }
    Park(following, oldest);
  }
}

void GiveUp(Following* following, FollowedFile* file, const std::string& reason) {
  ReportUnreadable(file->path, reason);
  following->allRead = false;
  file->done = true;
  Close(following, file);
}

// Writes what the file holds past where reading stopped, up to a torn
// last line; a read error is said and ends the file's following.
void ReadOn(Following* following, FollowedFile* file) {
  InputReading* const reading = file->reading.get();
  if (reading == nullptr) return;
  // The end met before was only where the file stopped then.
  ReadOnPastEnd(reading);
  Output* const output = following->output;
  if (!output->decoders.empty()) output->decoder = output->decoders[file->decoder];
  CopyAllRecords(reading, output);
  if (!InputError(*reading).empty()) GiveUp(following, file, InputError(*reading));
}

// Takes in the records of the file up to its end without writing them.
void PassOver(FollowedFile* file) {
  Record record;
  while (NextRecord(file->reading.get(), &record)) {
    bool last = !record.more;
    while (!last) NextPiece(file->reading.get(), &last);
  }
}

bool Open(Following* following, FollowedFile* file) {
  auto reading = std::make_unique<InputReading>();
  reading->holdTornEnd = true;
  std::string error;
  if (!OpenInputReading(file->path, file->day, *following->filter, reading.get(), &error)) {
    ReportUnreadable(file->path, error);
    following->allRead = false;
    file->done = true;
    return false;
  }
  file->reading = std::move(reading);
  IdentityOfOpenFile(file->reading->bytes.fd, &file->identity);
  CountOpen(following, file);
  return true;
}

// Opens a parked reading again where it stopped, when the path still
// names the same file and that is not shorter than what was read of it.
// False, the reading closed, when it does not: the file gone or another.
bool Unpark(Following* following, FollowedFile* file) {
  InputReading* const reading = file->reading.get();
  if (!reading->parked) return true;
  FileIdentity now;
  std::uint64_t size = 0;
  if (IdentityOfPath(file->path, &now, &size) && now == file->identity &&
      size >= reading->buffer.startOffset) {
    std::string error;
    if (ResumeInput(reading, &error)) {
      IdentityOfOpenFile(reading->bytes.fd, &now);
      if (now == file->identity) {
        CountOpen(following, file);
        return true;
      }
    }
  }
  Close(following, file);
  return false;
}

// Brings the file's records out up to its end now.
void CatchUp(Following* following, FollowedFile* file) {
  if (file->done) return;
  bool replaced = false;
  std::uint64_t readBefore = 0;
  if (file->reading != nullptr && file->reading->parked) {
    // Nothing to open for when the file has not changed (a poll, say).
    readBefore = file->reading->buffer.startOffset;
    if (UnchangedAt(file->path, file->identity, readBefore)) return;
    replaced = !Unpark(following, file);
  }
  if (file->reading != nullptr) {
    CountOpen(following, file);
    // The open file first: what it got before it was replaced or removed.
    ReadOn(following, file);
    if (file->done) return;
    readBefore = PositionOfOpenFile(file->reading->bytes.fd);
  }
  FileIdentity now;
  std::uint64_t size = 0;
  if (!IdentityOfPath(file->path, &now, &size)) {
    Close(following, file);  // gone (compressed, say) with every line out
    return;
  }
  if (file->reading != nullptr && now == file->identity) return;
  // Another file has the name now. One at least as long as what was read
  // of the old is taken for a join by qlog-retain, which writes the day's
  // compressed lines and then these over it: all shown already. A shorter
  // one is a new file (the old one emptied, or removed and made again),
  // read from its start.
  replaced = replaced || file->reading != nullptr;
  Close(following, file);
  if (!Open(following, file)) return;
  if (file->reading->bytes.gzip) {
    file->done = true;  // a compressed file holds no new lines
    Close(following, file);
  } else if (replaced && size >= readBefore) {
    PassOver(file);
  } else {
    ReadOn(following, file);
  }
}

// The daily files of a followed folder that are not followed yet: new
// ones, read from their start.
void Rescan(Following* following, std::size_t folder);

// The host folders of a collector's root that are not followed yet, by
// name; with `readNew` their files are read from the start.
void AddHostFolders(Following* following, std::size_t root, bool readNew) {
  std::error_code error;
  std::vector<std::string> hosts;
  for (std::filesystem::directory_iterator
           at(std::filesystem::path(following->folders[root].path), error),
       end;
       !error && at != end; at.increment(error)) {
    std::error_code kind;
    if (at->is_directory(kind)) hosts.push_back(at->path().string());
  }
  std::sort(hosts.begin(), hosts.end());
  for (const std::string& host : hosts) {
    const std::size_t known = following->folders.size();
    const std::size_t added = AddFolder(following, host, true);
    if (added == known && readNew) Rescan(following, added);
  }
}

void Rescan(Following* following, std::size_t folder) {
  if (!following->folders[folder].wholeFolder) return;
  if (following->folders[folder].root) AddHostFolders(following, folder, true);
  std::error_code error;
  const std::vector<LogFileEntry> entries =
      ListLogFiles(std::filesystem::path(following->folders[folder].path), error);
  for (const LogFileEntry& entry : entries) {
    if (entry.name.compressed) continue;
    const std::string fileName = std::filesystem::path(entry.path).filename().string();
    if (following->byName.count({folder, fileName}) != 0) continue;
    CatchUp(following, AddFile(following, folder, entry.path));
  }
}

void TakeChanges(Following* following, const std::vector<FolderChange>& changes) {
  std::set<std::pair<std::size_t, std::string>> seen;
  for (const FolderChange& change : changes) {
    if (!seen.insert({change.folder, change.name}).second) continue;
    if (change.name.empty()) {
      Rescan(following, change.folder);
      for (const auto& file : following->files) {
        if (file->folder == change.folder) CatchUp(following, file.get());
      }
      continue;
    }
    const auto known = following->byName.find({change.folder, change.name});
    if (known != following->byName.end()) {
      CatchUp(following, known->second);
    } else if (following->folders[change.folder].wholeFolder) {
      const std::string path =
          (std::filesystem::path(following->folders[change.folder].path) / change.name).string();
      if (following->folders[change.folder].root && IsFolder(path)) {
        const std::size_t known = following->folders.size();
        const std::size_t added = AddFolder(following, path, true);
        if (added == known) Rescan(following, added);  // a new host's folder
        continue;
      }
      const auto name = ParseLogFileName(change.name);
      if (!name || name->compressed) continue;  // a .log.gz holds lines already shown
      CatchUp(following, AddFile(following, change.folder, path));
    }
  }
}

// Every folder among the inputs as one timeline, as without --follow;
// then each host folder's plain files are followed from where the
// timeline left them, and a root's new host folders too.
void ReadFolders(Following* following, const std::vector<std::string>& inputs) {
  std::vector<std::string> folders;
  for (const std::string& input : inputs) {
    if (IsFolder(input)) folders.push_back(input);
  }
  std::vector<DailyFile> files;
  following->allRead = ListFolders(folders, *following->hostDecoders, &files) && following->allRead;
  std::vector<std::unique_ptr<InputReading>> kept;
  following->allRead =
      ReadTimeline(files, *following->filter, following->output, &kept) && following->allRead;
  // The folders to follow, as ListFolders took them: one with daily logs
  // of its own is a host folder; one without is a collector's root, whose
  // folders are host folders (and whose own new daily files are followed
  // too, for an empty host folder looks the same).
  for (const std::string& folder : folders) {
    std::error_code error;
    const bool hasOwn = !ListLogFiles(std::filesystem::path(folder), error).empty();
    const std::size_t at = AddFolder(following, folder, true, !hasOwn);
    // Its host folders, their files taken below.
    if (!hasOwn) AddHostFolders(following, at, false);
  }
  // Each plain file the timeline read is followed from where it stopped;
  // one it listed but could not read to its end is not read again.
  std::set<std::string> listed;
  for (const DailyFile& daily : files) listed.insert(daily.path);
  std::map<std::string, std::unique_ptr<InputReading>> byPath;
  for (auto& reading : kept) {
    if (reading->bytes.gzip) {
      CloseInputReading(reading.get());
    } else {
      const std::string path = reading->source.file;
      byPath[path] = std::move(reading);
    }
  }
  for (std::size_t folder = 0; folder < following->folders.size(); ++folder) {
    std::error_code error;
    for (const LogFileEntry& entry :
         ListLogFiles(std::filesystem::path(following->folders[folder].path), error)) {
      const std::string path = entry.path;
      if (entry.name.compressed || listed.count(path) == 0) continue;  // new: read whole
      FollowedFile* const file = AddFile(following, folder, path);
      const auto reading = byPath.find(path);
      if (reading == byPath.end()) {
        file->done = true;
        continue;
      }
      file->reading = std::move(reading->second);
      byPath.erase(reading);
      // Parked; the file it read is the one the path names now, as the
      // timeline read it moments ago.
      std::uint64_t size = 0;
      if (!IdentityOfPath(file->path, &file->identity, &size)) Close(following, file);
    }
  }
  for (auto& left : byPath) CloseInputReading(left.second.get());
}

void ReadFile(Following* following, const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (folder.empty()) folder = ".";
  FollowedFile* const file = AddFile(following, AddFolder(following, folder, false), path);
  if (file->reading != nullptr || file->done || !Open(following, file)) return;
  ReadOn(following, file);
  if (file->reading != nullptr && file->reading->bytes.gzip) {
    file->done = true;
    Close(following, file);
  }
}

// Writes out what is gathered; false once the output cannot be written.
bool Flush(Output* output, bool* readerGone) {
  FlushOutput(output);
  if (!output->failed && std::fflush(output->to) != 0) output->failed = true;
  if (output->failed) *readerGone = *readerGone || errno == EPIPE || ReaderGone();
  return !output->failed;
}

}  // namespace

int FollowInputs(const std::vector<std::string>& inputs,
                 const std::vector<HostDecoder>& hostDecoders, const Filter& filter,
                 Output* output) {
  IgnoreBrokenPipes();
  Following following;
  // Room for the descriptors of the timeline and of the watch beside them.
  following.mostOpen = std::min(kMostOpenFollowed, std::max<std::size_t>(MostOpenInputs() / 2, 1));
  following.filter = &filter;
  following.hostDecoders = &hostDecoders;
  following.output = output;
  bool readerGone = false;
  bool foldersRead = false;
  for (const std::string& input : inputs) {
    // The folders all go where the first of them stands, merged.
    if (IsFolder(input)) {
      if (foldersRead) continue;
      foldersRead = true;
      ReadFolders(&following, inputs);
    } else {
      if (!output->decoders.empty()) output->decoder = output->decoders[0];
      ReadFile(&following, input);
    }
    if (!Flush(output, &readerGone)) break;
  }

  // Ctrl-C in the first reading ends the program as it does without
  // --follow; from here on it ends the following, every record written.
  CatchStopRequests();
  Watch watch;
  std::string error;
  bool watching = !output->failed && !StopRequested() && OpenWatch(&watch, &error);
  if (!watching && !error.empty()) {
    std::fprintf(stderr, "qlog-read: %s\n", error.c_str());
    following.allRead = false;
  }
  for (std::size_t folder = 0; watching && folder < following.folders.size(); ++folder) {
    if (!AddWatchedFolder(&watch, following.folders[folder].path, &error)) {
      ReportUnreadable(following.folders[folder].path, error);
      following.allRead = false;
    }
  }
  if (watching) following.watch = &watch;
  // Whatever came between the first reading and the watch: a look at all.
  std::vector<FolderChange> changes;
  for (std::size_t folder = 0; folder < following.folders.size(); ++folder) {
    changes.push_back({folder, std::string()});
  }
  while (watching) {
    TakeChanges(&following, changes);
    if (!Flush(output, &readerGone)) break;
    if (!FilesStayOpenWhileWaiting()) {
      while (!following.open.empty()) Park(&following, following.open.back());
    }
    const WaitEnd end = WaitForChanges(&watch, &changes, &error);
    if (end == WaitEnd::kChanges) continue;
    if (end == WaitEnd::kReaderGone) readerGone = true;
    if (end == WaitEnd::kFailed) {
      std::fprintf(stderr, "qlog-read: %s\n", error.c_str());
      following.allRead = false;
    }
    break;
  }
  CloseWatch(&watch);
  for (const auto& file : following.files) Close(&following, file.get());
  if (output->failed && !readerGone) {
    std::fputs("qlog-read: standard output: the records could not be written\n", stderr);
    return 1;
  }
  return following.allRead ? 0 : 1;
}

}  // namespace quillet::tools
