#include "platform/os/http_get.h"

#include <curl/curl.h>

#include <mutex>

namespace iplug {

namespace {

// Once per process, and never undone: other plug-ins in the host may use libcurl too.
bool GlobalInit() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

} // namespace

struct HttpGet::Impl {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  std::string received;
  size_t maxBytes = 0;

  ~Impl() {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }

  static size_t OnData(char* data, size_t size, size_t count, void* user) {
    Impl& self = *static_cast<Impl*>(user);
    const size_t n = size * count;
    // Returning less than given aborts the transfer: a reply past the limit is not ours.
    if (self.received.size() + n > self.maxBytes) return 0;
    self.received.append(data, n);
    return n;
  }
};

HttpGet::HttpGet() = default;
HttpGet::~HttpGet() = default;

bool HttpGet::Start(const std::string& url, const HttpGetLimits& limits) {
  mImpl.reset();
  mBody.clear();
  mState = EState::Failed;
  if (url.empty() || !GlobalInit()) return false;
  auto impl = std::make_unique<Impl>();
  impl->maxBytes = limits.maxBytes;
  impl->multi = curl_multi_init();
  impl->easy = curl_easy_init();
  if (!impl->multi || !impl->easy) return false;
  CURL* e = impl->easy;
  bool ok = curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  // No signals: the host's process owns them, and other threads run beside us.
  ok = ok && curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, limits.totalTimeoutMs) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes)) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::OnData) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_WRITEDATA, impl.get()) == CURLE_OK;
  if (!ok || curl_multi_add_handle(impl->multi, e) != CURLM_OK) return false;
  mImpl = std::move(impl);
  mState = EState::Running;
  return Step() != EState::Failed;
}

HttpGet::EState HttpGet::Step() {
  if (mState != EState::Running || !mImpl) return mState;
  int running = 0;
  if (curl_multi_perform(mImpl->multi, &running) != CURLM_OK) {
    mImpl.reset();
    mState = EState::Failed;
    return mState;
  }
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(mImpl->multi, &queued)) {
    if (msg->msg != CURLMSG_DONE || msg->easy_handle != mImpl->easy) continue;
    long status = 0;
    curl_easy_getinfo(mImpl->easy, CURLINFO_RESPONSE_CODE, &status);
    if (msg->data.result == CURLE_OK && status == 200) {
      mBody = std::move(mImpl->received);
      mState = EState::Done;
    } else {
      mState = EState::Failed;
    }
    mImpl.reset();
    return mState;
  }
  return mState;
}

} // namespace iplug
