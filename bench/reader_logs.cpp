// SPDX-License-Identifier: MIT
// The logs quillet-reader-bench reads. The realistic one mixes what hosts
// write into the same file: mostly ASCII, a fifth UTF-8, a tenth GBK from
// Chinese Windows hosts, a tenth with bytes JSON must escape (colour codes,
// quotes, backslashes of Windows paths, tabs, a CR), lengths from 10 to
// 300 bytes, and several openings. The line logs hold one kind of text
// each, with lines of equal length and count, so that their times differ
// only by what the kind of text costs the reader.
#include "reader_logs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "quillet/quillet.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

// GBK (code page 936) bytes; none of these runs is valid UTF-8.
constexpr const char kGbkOrderAccepted[] =
    "\xB6\xA9\xB5\xA5\xD2\xD1\xBD\xD3\xCA\xDC";            // 订单已接受
constexpr const char kGbkUser[] = "\xD3\xC3\xBB\xA7";      // 用户
constexpr const char kGbkQuantity[] = "\xCA\xFD\xC1\xBF";  // 数量
constexpr const char kGbkDatabaseDown[] =
    "\xCA\xFD\xBE\xDD\xBF\xE2\xCE\xDE\xB7\xA8\xC1\xAC\xBD\xD3";    // 数据库无法连接
constexpr const char kGbkRetrying[] = "\xD6\xD8\xCA\xD4\xD6\xD0";  // 重试中
constexpr const char kGbkSecond[] = "\xC3\xEB";                    // 秒
constexpr const char kGbkDisk[] = "\xB4\xC5\xC5\xCC";              // 磁盘
// 18 and 36 bytes: 数据库无法连接重试, 磁盘空间不足请求处理完成缓存已预热中
constexpr const char kGbk18[] =
    "\xCA\xFD\xBE\xDD\xBF\xE2\xCE\xDE\xB7\xA8\xC1\xAC\xBD\xD3\xD6\xD8\xCA\xD4";
constexpr const char kGbk36[] =
    "\xB4\xC5\xC5\xCC\xBF\xD5\xBC\xE4\xB2\xBB\xD7\xE3\xC7\xEB\xC7\xF3\xB4\xA6"
    "\xC0\xED\xCD\xEA\xB3\xC9\xBB\xBA\xB4\xE6\xD2\xD1\xD4\xA4\xC8\xC8\xD6\xD0";

constexpr int kRealisticOpenings = 19;

// A small deterministic generator, so that every run writes the same log.
struct Random {
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
};

std::uint32_t Below(Random* random, std::uint32_t bound) {
  random->state = random->state * 6364136223846793005ull + 1442695040888963407ull;
  return static_cast<std::uint32_t>((random->state >> 33) % bound);
}

long FileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

// The one file in ./log/, or "" when there is none or more than one (the
// date changed between two openings).
std::string OnlyLogFile() {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator("log")) {
    files.push_back(fs::absolute(entry.path()).string());
  }
  return files.size() == 1 ? files[0] : "";
}

void WriteAscii(long bytes) {
  if (LogOpen(-1, "reader") != 0) return;
  const std::string path = OnlyLogFile();
  const std::string texts1[] = {"order accepted", "disk space low", "cache warm",
                                "request served in 12 ms", "database unreachable"};
  const std::string texts2[] = {"user=alice qty=10", "12% free", "", "GET /index.html 200",
                                "retrying in 5 s"};
  for (long i = 0;; ++i) {
    Log2Print(static_cast<int>(i % 8), texts1[i % 5] + " #" + std::to_string(i),
              texts2[(i / 5) % 5]);
    if (i % 4096 == 0 && FileSize(path) >= bytes) break;
  }
  LogClose();
}

// Levels as a host uses them: mostly DBG and INF, seldom FATAL.
int RealisticLevel(Random* random) {
  static const int kWeights[8] = {5, 25, 40, 10, 10, 6, 3, 1};  // PRN .. FATAL
  std::uint32_t pick = Below(random, 100);
  for (int level = 0; level < 8; ++level) {
    if (pick < static_cast<std::uint32_t>(kWeights[level])) return level;
    pick -= kWeights[level];
  }
  return 7;
}

// One message from a dozen templates: six ASCII, three UTF-8, two GBK, one
// with escapes; text2 is padded with pieces of the same kind of text up to
// a length drawn from 10 to 300 bytes (most of them short).
void RealisticMessage(long i, Random* random, std::string* text1, std::string* text2) {
  const std::string n = std::to_string(i);
  const std::uint32_t kind = Below(random, 10);
  const std::vector<std::string>* pieces = nullptr;
  static const std::vector<std::string> kAsciiPieces = {" id=42", " ok", " path=/srv", " n=7"};
  static const std::vector<std::string> kUtf8Pieces = {" é", " 数据", " ü", " ✓"};
  static const std::vector<std::string> kGbkPieces = {std::string(" ") + kGbkDisk,
                                                      std::string(" ") + kGbkSecond};
  static const std::vector<std::string> kEscapePieces = {"\t", " \"q\"", " \\", " \x1b[0m"};
  if (kind < 6) {
    pieces = &kAsciiPieces;
    switch (Below(random, 6)) {
      case 0:
        *text1 = "order accepted #" + n;
        *text2 = "user=alice qty=" + n;
        break;
      case 1:
        *text1 = "request served in " + n + " ms";
        *text2 = "GET /api/v1/items 200";
        break;
      case 2:
        *text1 = "disk space low";
        *text2 = n + "% free on /var";
        break;
      case 3:
        *text1 = "cache warm #" + n;
        *text2 = "";
        break;
      case 4:
        *text1 = "database unreachable";
        *text2 = "retrying in " + n + " s";
        break;
      default:
        *text1 = "session closed";
        *text2 = "bytes=" + n + " duration=12 ms";
        break;
    }
  } else if (kind < 8) {
    pieces = &kUtf8Pieces;
    switch (Below(random, 3)) {
      case 0:
        *text1 = "commande acceptée n°" + n;
        *text2 = "client=José Müller";
        break;
      case 1:
        *text1 = "订单已接受 #" + n;
        *text2 = "用户=张伟 数量=" + n;
        break;
      default:
        *text1 = "ошибка соединения #" + n;
        *text2 = "повтор через 5 с";
        break;
    }
  } else if (kind < 9) {
    pieces = &kGbkPieces;
    if (Below(random, 2) == 0) {
      *text1 = std::string(kGbkOrderAccepted) + " #" + n;
      *text2 = std::string(kGbkUser) + "=zhang " + kGbkQuantity + "=" + n;
    } else {
      *text1 = kGbkDatabaseDown;
      *text2 = std::string(kGbkRetrying) + " " + n + " " + kGbkSecond;
    }
  } else {
    pieces = &kEscapePieces;
    *text1 = "\x1b[31mrequest failed\x1b[0m #" + n;
    *text2 = "path=\"C:\\app\\log\"\r\tcode=" + n;
  }
  const std::uint32_t draw = Below(random, 100);
  const std::size_t target = draw < 70   ? 10 + Below(random, 50)
                             : draw < 95 ? 60 + Below(random, 100)
                                         : 160 + Below(random, 141);
  for (std::size_t p = Below(random, 4);; ++p) {
    const std::string& piece = (*pieces)[p % pieces->size()];
    if (text1->size() + text2->size() + piece.size() > target) break;
    *text2 += piece;
  }
}

void WriteRealistic(long bytes) {
  Random random;
  long i = 0;
  std::string text1;
  std::string text2;
  for (int opening = 0; opening < kRealisticOpenings; ++opening) {
    if (LogOpen(-1, "reader") != 0) return;
    const std::string path = OnlyLogFile();
    const long until = bytes / kRealisticOpenings * (opening + 1);
    for (;; ++i) {
      RealisticMessage(i, &random, &text1, &text2);
      Log2Print(RealisticLevel(&random), text1, text2);
      if (i % 1024 == 0 && (path.empty() || FileSize(path) >= until)) break;
    }
    LogClose();
    if (path.empty()) return;
  }
}

// Lines of one length: text1 18 bytes of the kind's characters and two
// digits, text2 36 bytes and four digits, the levels in turn.
void WriteLines(LogKind kind, long bytes) {
  const char* text1 = "order accepted now";
  const char* text2 = "user alice bought ten items of sku q";
  if (kind == LogKind::kLineGbk) {
    text1 = kGbk18;
    text2 = kGbk36;
  } else if (kind == LogKind::kLineUtf8) {
    text1 = "订单已被接受";
    text2 = "磁盘空间不足请求处理完成";
  }
  if (LogOpen(-1, "reader") != 0) return;
  // About 80 bytes a line; the count depends on the size alone, so that
  // logs of every kind made for one size hold as many lines of one length.
  const long lines = bytes / 80;
  char digits1[8];
  char digits2[8];
  for (long i = 0; i < lines; ++i) {
    std::snprintf(digits1, sizeof digits1, "%02ld", i % 100);
    std::snprintf(digits2, sizeof digits2, "%04ld", i % 10000);
    Log2Print(static_cast<int>(i % 8), std::string(text1) + digits1, std::string(text2) + digits2);
  }
  LogClose();
}

}  // namespace

int Openings(LogKind kind) { return kind == LogKind::kRealistic ? kRealisticOpenings : 1; }

std::string WriteLog(LogKind kind, const std::string& name, long bytes) {
  const fs::path folder = fs::absolute("reader-logs") / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path before = fs::current_path();
  fs::current_path(folder);
  // The echo of every message goes where stdout goes: to /dev/null here.
  std::fflush(stdout);
  const int savedOut = dup(1);
  const int devNull = open("/dev/null", O_WRONLY);
  dup2(devNull, 1);
  close(devNull);
  switch (kind) {
    case LogKind::kAscii: WriteAscii(bytes); break;
    case LogKind::kRealistic: WriteRealistic(bytes); break;
    default: WriteLines(kind, bytes); break;
  }
  std::fflush(stdout);
  dup2(savedOut, 1);
  close(savedOut);
  std::string path;
  if (fs::is_directory("log")) path = OnlyLogFile();
  fs::current_path(before);
  return path;
}

}  // namespace bench
