/*
 * Downloads an update build into a ".part" file beside the target, reporting progress to the
 * shared UpdateState. The file takes the target name only after its SHA-256 matches the version's
 * digest. downloadFile first reuses an existing target whose digest already matches. Otherwise it
 * streams the body through HttpBodyReceiver callbacks: begin checks the status and opens the part
 * file through PartWriter, and piece appends each chunk. A failed, stopped or broken stream closes
 * the writer and returns an error; success closes, verifies, renames and sets progress to 100.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>

#include "api/update.h"
#include "api/update_script.h"
#include "platform/system.h"
#include "store/bytes.h"
#include "text/ascii_case.h"
#include "utf8_path.h"

namespace kv::api {
namespace {

constexpr int kStatusOk = 200;

// Hex digests compare ignoring case; an empty computed digest, which fileSHA256 returns when the
// file cannot be read, never matches.
bool sameDigest(const std::string& computed, const std::string& expected) {
  return !computed.empty() && text::toLowerAscii(computed) == text::toLowerAscii(expected);
}

// The system's words for the last failed file operation.
Error fileError(const char* action, const std::filesystem::path& path) {
  // Callers zero errno before the operation so a stale value is not reported; if the failing call
  // set none, EIO is used.
  const int code = errno != 0 ? errno : EIO;
  return makeError(fmt::format("{} {}: {}", action, utf8Path(path), std::generic_category().message(code)));
}

// The body's way into the ".part" file, with the progress the page shows.
class PartWriter {
 public:
  PartWriter(std::filesystem::path part, UpdateState& state, const Clock& clock)
      : part_(std::move(part)), state_(state), clock_(clock) {}

  // total feeds only the progress figures; "wb" truncates any earlier part file, so a retry always
  // starts from an empty file.
  Result<void> open(std::int64_t total) {
    total_ = total;
    errno = 0;
    out_.reset(platform::openFile(part_, "wb"));
    if (!out_) return fileError("open", part_);
    lastStep_ = clock_.now();
    return {};
  }

  Result<void> write(std::string_view piece) {
    errno = 0;
    if (!out_ || std::fwrite(piece.data(), 1, piece.size(), out_.get()) != piece.size()) {
      return fileError("write", part_);
    }
    count_ += static_cast<std::int64_t>(piece.size());
    const SteadyTime now = clock_.now();
    // Progress is published at most once per kUpdateProgressStep, so the state lock is not taken
    // for every piece.
    if (now - lastStep_ > kUpdateProgressStep) {
      lastStep_ = now;
      progressStep();
    }
    return {};
  }

  Result<void> close() {
    if (!out_) return {};
    errno = 0;
    // release() hands the FILE to fclose so the owner does not close it a second time; a failing
    // fclose can report a late write error, which is returned.
    if (std::fclose(out_.release()) != 0) return fileError("close", part_);
    return {};
  }

  std::int64_t count() const { return count_; }

 private:
  void progressStep() {
    const std::int64_t count = count_;
    const std::int64_t total = total_;
    // For example, count 5,242,880 of total 20,971,520 gives percent 25; with total 0 the percent
    // is left as it was.
    state_.set([&](UpdateFields& fields) {
      fields.downloaded = count;
      // A body longer than a stand-in total may go past 100 until the final step.
      if (total > 0) fields.percent = static_cast<int>(count * 100 / total);
      fields.message = fmt::format("已下载 {} / {}", formatBytes(count), formatBytes(total));
    });
  }

  std::filesystem::path part_;
  UpdateState& state_;
  const Clock& clock_;
  platform::OwnedFile out_;
  std::int64_t total_ = 0;
  std::int64_t count_ = 0;
  SteadyTime lastStep_{};
};

}  // namespace

Result<std::filesystem::path> Updater::downloadFile(const VersionInfo& version) {
  if (version.DownloadURL.empty()) return makeError(kEmptyDownloadUrlMessage);
  // Nothing is ever installed without a digest to check it against.
  if (version.Sha256.empty()) return makeError(kMissingDigestMessage);

  const std::filesystem::path target =
      config_.updateDir / newExecutableName(runningUpdateSystem(), version.VersionCode);
  std::error_code ignored;
  // A file left by an earlier run is reused only if its digest already matches; otherwise it is
  // downloaded again and replaced by the rename below.
  if (std::filesystem::is_regular_file(target, ignored) && sameDigest(fileSHA256(target), version.Sha256)) {
    return target;
  }
  std::filesystem::path part = target;
  part += kPartSuffix;

  PartWriter writer(part, state_, *config_.clock);
  HttpBodyReceiver receiver{
      .begin = [&](int status, std::int64_t announced) -> Result<void> {
        if (status != kStatusOk) return makeError(fmt::format("{}HTTP {}", kDownloadFailedPrefix, status));
        // With no usable announced length (below 1), the size listed in the version info is used
        // as the total.
        const std::int64_t total = announced >= 1 ? announced : version.FileSize;
        state_.set([total](UpdateFields& fields) { fields.total = total; });
        return writer.open(total);
      },
      .piece = [&](std::string_view piece) { return writer.write(piece); },
  };
  HttpRequest request{.method = "GET", .url = version.DownloadURL, .headers = {}, .body = std::nullopt};
  auto outcome = downloads_.stream(request, receiver, kDownloadPieceBytes);
  if (!outcome) {
    (void)writer.close();
    return makeError(kDownloadFailedPrefix + outcome.error().message);
  }
  // A stop carries its own error, which is returned as is, without the download-failed prefix.
  if (outcome.value().stopped) {
    (void)writer.close();
    return *outcome.value().stopped;
  }
  if (outcome.value().broken) {
    // The ".part" stays; the next attempt empties it.
    (void)writer.close();
    return makeError(kDownloadBrokenPrefix + outcome.value().broken->message);
  }
  // On the success path the close result is checked, since data still buffered is only written
  // when the file is closed and the digest must see all of it.
  if (auto closed = writer.close(); !closed) return closed.error();

  if (!sameDigest(fileSHA256(part), version.Sha256)) {
    // A part file with the wrong digest is deleted before the mismatch is reported.
    std::filesystem::remove(part, ignored);
    return makeError(kDigestMismatchMessage);
  }
  std::error_code renamed;
  std::filesystem::rename(part, target, renamed);
  if (renamed) return makeError(fmt::format("rename {}: {}", utf8Path(part), renamed.message()));
  // The final state records the bytes actually written and forces percent to 100, whatever the
  // earlier estimate showed.
  const std::int64_t count = writer.count();
  state_.set([count](UpdateFields& fields) {
    fields.downloaded = count;
    fields.percent = 100;
  });
  return target;
}

}  // namespace kv::api
