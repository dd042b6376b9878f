#include "model/download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/file_io.h"
#include "base/regular_file.h"
#include "model/catalogue.h"
#include "model/download_rules.h"

namespace qb {
namespace {

// The partial file of one transfer. Whatever ends the transfer short of the
// rename into place (a full disk, a broken connection, a body too large or too
// short, a failed rename) removes it on the way out: a partial file is of no
// use to anyone, and left behind it holds the space the user's records are
// saved in.
class PartialFile {
 public:
  // Made new the way the saves make their temporary file: whatever a link, a
  // pipe or an old transfer left at the name is removed first, so the body
  // never goes into a file the link points to and the model installed is a
  // file of its own.
  static Result<PartialFile> create(const std::filesystem::path& path) {
    int fd = create_new_file(path);
    if (fd < 0) {
      return fail(Error(os_error_text(errno)).context("Could not write to " + path.string()));
    }
    return PartialFile(fd, path);
  }
  PartialFile(PartialFile&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), path_(std::exchange(other.path_, {})) {}
  PartialFile& operator=(PartialFile&&) = delete;
  ~PartialFile() {
    if (fd_ >= 0) ::close(fd_);
    // A failure to remove it leaves nothing better to do.
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  const std::filesystem::path& path() const { return path_; }

  Result<> write_all(const char* data, std::size_t size) {
    if (int error_number = write_all_to(fd_, {data, size})) return write_failed(error_number);
    return {};
  }

  // On disk before it is renamed over the model, so a crash cannot leave a
  // short model file in its place.
  Result<> close() {
    if (int error_number = sync_and_close(std::exchange(fd_, -1)))
      return write_failed(error_number);
    return {};
  }

  // Renames the closed file over `target`; from then on it is the model's.
  Result<> install(const std::filesystem::path& target) {
    QB_TRY(rename_over(path_, target));
    path_.clear();
    return {};
  }

 private:
  PartialFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  static Failure write_failed(int error_number) {
    return fail(Error(os_error_text(error_number)).context("Could not write the model file"));
  }
  int fd_;
  std::filesystem::path path_;
};

Result<std::uint64_t> size_on_disk(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(os_error_text(errno));
  return static_cast<std::uint64_t>(info.st_size);
}

Result<> stream_body(HttpResponse& response, PartialFile& file, DownloadProgress& progress,
                     std::uint64_t limit) {
  // One buffer for the whole body, so memory stays flat however large the model.
  std::vector<char> chunk(kDownloadChunkBytes);
  std::uint64_t written = 0;
  while (true) {
    auto got = response.read(chunk);
    if (!got) return fail(std::move(got).error().context("The model download was interrupted"));
    if (*got == 0) return {};
    // Checked before the write: the disk never holds more than the limit.
    if (*got > limit - written) return fail(std::string(kDownloadTooLargeText));
    QB_TRY(file.write_all(chunk.data(), *got));
    written += *got;
    progress.downloaded.fetch_add(*got);
  }
}

Result<> fetch_model(const std::filesystem::path& data_dir, DownloadProgress& progress,
                     const ModelSource& source, ModelId model) {
  const std::filesystem::path path = model_path(data_dir, model);
  if (is_installed(model, data_dir)) return {};

  const std::filesystem::path folder = path.parent_path();
  if (auto created = create_folder(folder); !created) {
    return fail(std::move(created).error().context("Could not create " + folder.string()));
  }

  const ModelEntry& entry = catalogue_entry(model);
  progress.downloaded.store(0);
  progress.total.store(entry.approx_bytes);

  auto response = source.client->get(model_url(source.base_url, model));
  if (!response) {
    return fail(std::move(response).error().context(
        "Could not reach the model server to download the speech model"));
  }
  if (auto stated = (*response)->header("Content-Length")) {
    if (auto length = parse_content_length(*stated)) progress.total.store(*length);
  }

  QB_TRY_ASSIGN(PartialFile file, PartialFile::create(partial_path(data_dir, model)));
  QB_TRY(stream_body(**response, file, progress, download_limit(model)));
  QB_TRY(file.close());
  response->reset();

  // The OS text alone: there is no message of our own for this one.
  QB_TRY_ASSIGN(std::uint64_t size, size_on_disk(file.path()));
  if (!download_accepted(model, size)) return fail(finished_early_text(size));
  if (auto installed = file.install(path); !installed) {
    return fail(std::move(installed).error().context("Could not finish installing the model"));
  }
  return {};
}

}  // namespace

void download_model(std::filesystem::path data_dir, DownloadCells cells, ModelSource source,
                    ModelId model) {
  Result<> outcome = fetch_model(data_dir, *cells.progress, source, model);
  if (!outcome) {
    std::lock_guard lock(cells.error->mutex);
    cells.error->value = outcome.error().outermost();
  }
  cells.downloading->exchange(false);
}

void remove_partial_files(const std::filesystem::path& data_dir) {
  for (ModelId model : kAllModels) ::unlink(partial_path(data_dir, model).c_str());
}

}  // namespace qb
