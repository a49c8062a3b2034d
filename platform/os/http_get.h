#pragma once
// A small download for the version check, on libcurl's multi interface: started, then stepped
// from the idle tick, never waiting and with no thread of our own. Time-outs for the
// connection and the whole transfer, HTTPS certificate checks on, no redirects followed, and a
// byte limit past which the transfer is aborted.
#include <cstddef>
#include <memory>
#include <string>

namespace iplug {

struct HttpGetLimits {
  long connectTimeoutMs = 5000;
  long totalTimeoutMs = 10000;
  size_t maxBytes = 64;
};

class HttpGet {
public:
  enum class EState { Idle, Running, Done, Failed };

  HttpGet();
  ~HttpGet();
  HttpGet(const HttpGet&) = delete;
  HttpGet& operator=(const HttpGet&) = delete;

  // Starts a GET of the address (http or https only); a transfer still running is dropped.
  // False, and the state Failed, when it cannot be set up.
  bool Start(const std::string& url, const HttpGetLimits& limits = {});
  // One step of the transfer, never waiting. Done once a 200 reply has come whole within the
  // limits; Failed for anything else (no connection, a time-out, another status, a redirect,
  // a reply longer than the limit).
  EState Step();
  EState State() const { return mState; }
  // The reply's body once Done (empty otherwise).
  const std::string& Body() const { return mBody; }

private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
  EState mState = EState::Idle;
  std::string mBody;
};

} // namespace iplug
