#include "core/provision.h"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <memory>

#include "core/core_manager.h"
#include "core/pack.h"
#include "core/process_list.h"
#include "http_get.h"
#include "platform/processes.h"
#include "store/bytes.h"
#include "store/files.h"
#include "store/log.h"
#include "text/ascii_case.h"
#include "text/sha256.h"
#include "text/trim.h"

namespace kv::core {
namespace {

namespace fs = std::filesystem;

std::string lastPathElement(const std::string& name) {
  auto slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

bool isExecutableName(std::string_view name) { return name == kCoreExeName; }

Result<void> writePackFile(const fs::path& path, std::string_view bytes, fs::perms mode) {
  // Close-on-exec and closed before it is renamed into place: the core is never started
  // from a file still open for writing.
  if (auto written = replaceFile(path, bytes); !written) return written;
  std::error_code error;
  fs::permissions(path, mode, fs::perm_options::replace, error);
  if (error) return makeError("chmod " + path.string() + ": " + error.message());
  return {};
}

}  // namespace

fs::path versionFolder(const ProvisionSettings& settings) {
  return settings.coreDir / text::toLowerAscii(settings.pinnedSha256).substr(0, kVersionFolderDigits);
}

Result<std::string> downloadCorePackFrom(const std::string& url, const ProvisionSettings& settings) {
  logf("开始下载内核组件 {}", url);
  std::string body;
  body.reserve(kDownloadInitialRoom);
  const Clock& clock = *settings.clock;
  std::optional<SteadyTime> lastReport;
  // Digested as the body arrives, not in a second pass over the whole pack at the end.
  text::Sha256 digestOfBody;

  detail::GetOptions options;
  options.connectLimit = kDownloadConnectTimeout;
  options.stallLimit = kDownloadStallTimeout;
  options.extraCaPem = settings.caPem;
  options.tlsAtLeast12 = true;
  options.bufferSize = kDownloadPieceBytes;
  options.onBody = [&](std::string_view piece, long long announced) {
    if (!lastReport) {
      lastReport = clock.now();  // the first interval counts from the start of reading
      // Room for the whole announced pack at once: growing a large body step by step copies it
      // several times over. The announcement is the server's word, so the room it buys is bounded.
      if (announced > 0) body.reserve(static_cast<std::size_t>(std::min<long long>(announced, kDownloadReserveLimit)));
    }
    body.append(piece);
    digestOfBody.add(piece);
    if (clock.now() - *lastReport > kProgressInterval) {
      lastReport = clock.now();
      auto received = static_cast<std::int64_t>(body.size());
      if (settings.status != nullptr) {
        settings.status->setCorePrep(
            announced < 0 ? fmt::format("正在下载内核组件 {}", formatBytes(received))
                          : fmt::format("正在下载内核组件 {} / {}", formatBytes(received), formatBytes(announced)));
      }
    }
    return true;
  };
  detail::GetOutcome outcome = detail::httpGet(url, options);
  if (!outcome.transportError.empty()) {
    if (outcome.bodyStarted) return makeError("下载内核组件中断：" + outcome.transportError);
    return makeError("下载内核组件失败：" + outcome.transportError);
  }
  if (outcome.status != 200) return makeError(fmt::format("下载内核组件失败：HTTP {}", outcome.status));

  std::string digest = digestOfBody.hex();
  if (digest != text::toLowerAscii(settings.pinnedSha256)) {
    return makeError(fmt::format("内核组件校验失败（{}…）", digest.substr(0, kVersionFolderDigits)));
  }
  logf("内核组件下载完成 {}，校验通过", formatBytes(static_cast<std::int64_t>(body.size())));
  return body;
}

Result<std::string> downloadCorePack(const ProvisionSettings& settings) {
  if (settings.urls.empty()) return makeError("没有可用的内核组件下载地址");
  Error last;
  for (const auto& url : settings.urls) {
    auto archive = downloadCorePackFrom(url, settings);
    if (archive) return archive;
    last = archive.error();
    logf("内核组件下载失败（{}）：{}", url, last.message);
  }
  return last;
}

Result<void> extractCorePack(std::string_view archive, const fs::path& folder, CoreStatus& status) {
  status.setCorePrep("正在解压内核组件…");
  zip_error_t openError;
  zip_error_init(&openError);
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &openError);
  zip_t* zip = source ? zip_open_from_source(source, ZIP_RDONLY, &openError) : nullptr;
  if (!zip) {
    std::string reason = zip_error_strerror(&openError);
    zip_error_fini(&openError);
    if (source) zip_source_free(source);
    return makeError("内核组件包损坏：" + reason);
  }
  zip_error_fini(&openError);
  std::unique_ptr<zip_t, decltype(&zip_discard)> owned(zip, zip_discard);

  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return makeError("mkdir " + folder.string() + ": " + error.message());

  zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
    const char* rawName = zip_get_name(zip, index, ZIP_FL_ENC_RAW);
    if (!rawName) continue;
    std::string name = lastPathElement(std::string(text::trimAsciiSpace(rawName)));
    bool wanted = false;
    for (auto packFile : kPackFiles) wanted = wanted || name == packFile;
    if (!wanted) continue;

    zip_stat_t info;
    zip_stat_init(&info);
    if (zip_stat_index(zip, index, 0, &info) != 0) return makeError(std::string("zip: ") + zip_strerror(zip));
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> entry(zip_fopen_index(zip, index, 0), zip_fclose);
    if (!entry) return makeError(std::string("zip: ") + zip_strerror(zip));
    // The size in the archive's headers is only a claim: memory grows with what the entry really
    // holds, up to the bound, and an entry must hold exactly what it claims.
    const bool sizeKnown = (info.valid & ZIP_STAT_SIZE) != 0;
    if (sizeKnown && info.size > kPackFileMaxBytes) return makeError("zip: " + name + ": entry too large");
    std::string bytes;
    for (;;) {
      std::size_t had = bytes.size();
      bytes.resize(had + kUnpackPieceBytes);
      zip_int64_t got = zip_fread(entry.get(), bytes.data() + had, kUnpackPieceBytes);
      if (got < 0) return makeError(std::string("zip: ") + zip_file_strerror(entry.get()));
      bytes.resize(had + static_cast<std::size_t>(got));
      if (got == 0) break;
      if (bytes.size() > kPackFileMaxBytes) return makeError("zip: " + name + ": entry too large");
    }
    if (sizeKnown && bytes.size() != info.size) return makeError("zip: " + name + ": entry differs from its header");
    constexpr auto kExecutable = fs::perms(0755);
    constexpr auto kData = fs::perms(0644);
    auto written = writePackFile(folder / name, bytes, isExecutableName(name) ? kExecutable : kData);
    if (!written) return written;
  }
  return {};
}

bool coreReady(const fs::path& folder) {
  for (auto packFile : kPackFiles) {
    std::error_code error;
    if (!fs::exists(folder / packFile, error)) return false;
  }
  return true;
}

std::vector<int> staleCorePids(const fs::path& folder) {
  std::vector<int> pids;
  auto snapshot = platform::processSnapshot();
  if (!snapshot) return pids;
  // With the separator, so a sibling such as "core-old" is not taken for the folder.
  const std::string prefix = text::toLowerAscii((folder / "").string());
  const std::string exeName = text::toLowerAscii(std::string(kCoreExeName));
  for (const auto& process : *snapshot) {
    if (text::toLowerAscii(process.name) != exeName) continue;
    std::string image = text::toLowerAscii(processPath(process.pid));
    if (!image.empty() && image.starts_with(prefix)) pids.push_back(process.pid);
  }
  return pids;
}

Result<fs::path> ensureCore(const ProvisionSettings& settings, bool announceReady) {
  const fs::path folder = versionFolder(settings);
  const fs::path exe = folder / kCoreExeName;
  CoreStatus unseen;
  CoreStatus& status = settings.status != nullptr ? *settings.status : unseen;
  if (coreReady(folder)) {
    logf("内核组件已就绪（本地缓存）");
    if (announceReady) status.markCoreReady();
    return exe;
  }
  status.beginPreparing();
  auto archive = downloadCorePack(settings);
  if (!archive) {
    status.markCoreFailed(archive.error().message);
    return archive.error();
  }
  // Unpacked beside the folder and moved in whole, so the folder is complete or absent.
  fs::path unpacking = folder;
  unpacking += ".partial";
  std::error_code ignored;
  fs::remove_all(unpacking, ignored);
  auto extracted = extractCorePack(archive.value(), unpacking, status);
  if (extracted) {
    fs::remove_all(folder, ignored);
    std::error_code moved;
    fs::rename(unpacking, folder, moved);
    if (moved) extracted = makeError("rename " + unpacking.string() + ": " + moved.message());
  }
  fs::remove_all(unpacking, ignored);
  if (!extracted) {
    status.markCoreFailed(extracted.error().message);
    return extracted.error();
  }
  if (coreReady(folder)) {
    if (announceReady) status.markCoreReady();
    logf("内核组件下载完成并校验通过: {}", folder.string());
    return exe;
  }
  const std::string incomplete = "内核组件解压后不完整";
  status.markCoreFailed(incomplete);
  return makeError(incomplete);
}

Result<void> initCorePaths(const ProvisionSettings& settings, CoreManager& manager) {
  // One preparation at a time: a second one would unpack over the core the first one
  // may already be starting.
  std::lock_guard preparing(manager.provisioningMutex());
  for (int pid : staleCorePids(settings.coreDir)) {
    logf("清理残留内核进程 pid={}", pid);
    platform::killProcess(pid);
  }
  settings.clock->sleepFor(kStaleCoreSettle);
  // The page lets "connect" through once the status says ready, so that comes only after the
  // manager knows where the core is.
  auto exe = ensureCore(settings, /*announceReady=*/false);
  if (!exe) return exe.error();
  manager.setPaths(exe.value(), settings.coreDir / kConfigFileName);
  if (settings.status != nullptr) settings.status->markCoreReady();
  return {};
}

void runCorePreparation(const ProvisionSettings& settings, CoreManager& manager) {
  auto prepared = initCorePaths(settings, manager);
  if (!prepared) {
    logf("内核释放失败: {}", prepared.error().message);
    return;
  }
  logf("内核就绪: {}", manager.exePath().string());
}

}  // namespace kv::core
