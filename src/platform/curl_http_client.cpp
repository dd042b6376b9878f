#include "platform/curl_http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qb {
namespace {

constexpr long kMaxRedirects = 5;
constexpr long kConnectTimeoutSeconds = 30;
// How long one wait for socket activity may take before libcurl's timers
// (connection time-out) and the stall check are looked at again.
constexpr int kPollMilliseconds = 250;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

// One transfer driven through the multi interface, so the body can be pulled
// a buffer at a time: the write callback fills the caller's buffer and pauses
// the transfer once it is full, which keeps libcurl from reading further.
class CurlResponse final : public HttpResponse {
  using Clock = std::chrono::steady_clock;

 public:
  CurlResponse() : multi_(curl_multi_init()), easy_(curl_easy_init()) {}
  ~CurlResponse() override {
    if (added_) curl_multi_remove_handle(multi_.get(), easy_.get());
  }
  CurlResponse(const CurlResponse&) = delete;
  CurlResponse& operator=(const CurlResponse&) = delete;

  Result<> start(const std::string& url, const CurlSettings& settings) {
    if (!multi_ || !easy_) return fail("libcurl could not start a transfer");
    CURL* e = easy_.get();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text_);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    // libcurl's own low-speed check averages over several seconds and counts
    // whole seconds; the progress callback measures the silence itself.
    stall_limit_ = settings.stall_limit;
    last_activity_ = Clock::now();
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &CurlResponse::on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (settings.ca_file) curl_easy_setopt(e, CURLOPT_CAINFO, settings.ca_file->c_str());
    // An empty proxy disables proxies, and "*" keeps libcurl from reading
    // http_proxy, https_proxy and no_proxy from the environment.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    // Statuses of 400 and above end the transfer as failures.
    curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
    // HTTP/1.1 keeps pausing and resuming the single stream simple and predictable.
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlResponse::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlResponse::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    if (curl_multi_add_handle(multi_.get(), e) != CURLM_OK) {
      return fail("libcurl could not start a transfer");
    }
    added_ = true;
    // The head is complete once the body begins, or the transfer ended first.
    while (!body_started_ && !done_) QB_TRY(step());
    if (done_ && result_ != CURLE_OK) return fail(failure_text());
    return {};
  }

  std::optional<std::string> header(std::string_view name) const override {
    for (const auto& [key, value] : headers_) {
      if (same_name(key, name)) return value;
    }
    return std::nullopt;
  }

  Result<std::size_t> read(std::span<char> buffer) override {
    if (buffer.empty()) return std::size_t{0};
    if (!overflow_.empty()) {
      std::size_t n = std::min(buffer.size(), overflow_.size());
      std::memcpy(buffer.data(), overflow_.data(), n);
      overflow_.erase(0, n);
      return n;
    }
    target_ = buffer;
    filled_ = 0;
    Result<> resumed = resume();
    while (resumed && filled_ == 0 && !done_) resumed = step();
    target_ = {};
    if (!resumed) return fail(std::move(resumed).error());
    // Bytes that arrived before a failure are handed out first.
    if (filled_ > 0) return filled_;
    if (result_ != CURLE_OK) return fail(failure_text());
    return std::size_t{0};
  }

 private:
  // One round of libcurl's work: wait for the socket or a timer, then perform.
  Result<> step() {
    int running = 0;
    if (curl_multi_perform(multi_.get(), &running) != CURLM_OK) {
      return fail("libcurl failed during the transfer");
    }
    collect_finished();
    if (done_ || filled_ > 0 || (body_started_ && target_.empty())) return {};
    if (curl_multi_poll(multi_.get(), nullptr, 0, kPollMilliseconds, nullptr) != CURLM_OK) {
      return fail("libcurl failed while waiting for the server");
    }
    return {};
  }

  void collect_finished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy_.get()) {
        done_ = true;
        result_ = message->data.result;
      }
    }
  }

  Result<> resume() {
    if (!paused_) return {};
    paused_ = false;
    // Time spent paused was ours, not the server's.
    last_activity_ = Clock::now();
    // Hands the held-back data to on_body at once; it may pause again.
    if (curl_easy_pause(easy_.get(), CURLPAUSE_CONT) != CURLE_OK) {
      return fail("libcurl could not resume the transfer");
    }
    return {};
  }

  std::string failure_text() const {
    if (stalled_) return "no data arrived for " + std::to_string(stall_limit_.count()) + " ms";
    return error_text_[0] != '\0' ? std::string(error_text_) : curl_easy_strerror(result_);
  }

  // Non-zero aborts the transfer.
  static int on_progress(void* self_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* self = static_cast<CurlResponse*>(self_ptr);
    if (self->paused_) return 0;
    if (Clock::now() - self->last_activity_ < self->stall_limit_) return 0;
    self->stalled_ = true;
    return 1;
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<CurlResponse*>(self_ptr);
    self->last_activity_ = Clock::now();
    std::string_view line(data, size * count);
    // Each response of a redirect chain starts with its status line; only the
    // last response's headers count.
    if (line.starts_with("HTTP/")) {
      self->headers_.clear();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      self->headers_.emplace_back(std::string(trim(line.substr(0, colon))),
                                  std::string(trim(line.substr(colon + 1))));
    }
    return size * count;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<CurlResponse*>(self_ptr);
    std::size_t length = size * count;
    self->body_started_ = true;
    std::size_t room = self->target_.size() - self->filled_;
    // Nobody is reading, or this piece does not fit what is left: keep it in
    // libcurl until the next read.
    if (room == 0 || (length > room && self->filled_ > 0)) {
      self->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self->last_activity_ = Clock::now();
    std::size_t taken = std::min(room, length);
    std::memcpy(self->target_.data() + self->filled_, data, taken);
    self->filled_ += taken;
    // Only a piece larger than the whole buffer gets here; its rest waits.
    if (taken < length) self->overflow_.assign(data + taken, length - taken);
    return length;
  }

  std::unique_ptr<CURLM, MultiDeleter> multi_;
  std::unique_ptr<CURL, EasyDeleter> easy_;
  bool added_ = false;
  char error_text_[CURL_ERROR_SIZE] = {};
  std::vector<std::pair<std::string, std::string>> headers_;
  std::span<char> target_;
  std::size_t filled_ = 0;
  std::string overflow_;
  bool paused_ = false;
  bool body_started_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  std::chrono::milliseconds stall_limit_{};
  Clock::time_point last_activity_;
  bool stalled_ = false;
};

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(CurlSettings settings) : settings_(std::move(settings)) {
    init_curl_once();
  }

  Result<std::unique_ptr<HttpResponse>> get(const std::string& url) override {
    auto response = std::make_unique<CurlResponse>();
    QB_TRY(response->start(url, settings_));
    return std::unique_ptr<HttpResponse>(std::move(response));
  }

 private:
  const CurlSettings settings_;
};

}  // namespace

std::shared_ptr<HttpClient> make_curl_http_client(CurlSettings settings) {
  return std::make_shared<CurlHttpClient>(std::move(settings));
}

}  // namespace qb
