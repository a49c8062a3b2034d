#pragma once
// The about box's text, the version-check page and the host display names; and the check of
// a version text that comes from outside.
#include "morvane2/identity.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>

// The host's display name for a host number; "Unknown" outside 1 to 61.
void GetHostDisplayName(int hostId, std::string& text);

// What the about box shows besides the build's own date and time.
struct AboutValues {
  std::string manufacturer, pluginName, version, formatName;
  int hostId = -1;
  int inputsConnected = 0, outputsConnected = 0, inputsProvided = 0, outputsProvided = 0;
  int latencySamples = 0;
  double sampleRate = 0.0; // 0 (or not finite) before the host prepares the plug-in
  int blockSize = 0;
};
// The about text: one line feed after every line, the last one included. Without a sample
// rate the delay in ms and the rate line are left out.
std::string ComposeAboutText(const AboutValues& values);

// The maker's site: scheme and host, without a closing '/'.
inline constexpr const char* kMakerSite = identity::kVendorSite;
// The version-check page: product name and version text fill the two %s, percent-encoded.
inline constexpr const char* kVersionCheckAddressFormat =
    MORVANE2_VENDOR_SITE "/productversioncheck?product=%s&version=%s";
inline constexpr const char* kChangeLogAddress = MORVANE2_VENDOR_SITE "/products/morvane#Changelog";

// The product name the version-check page is asked about: a name ending in "nogpu" loses it.
std::string VersionCheckProductName(std::string_view productName);
// The address format with each "%s" replaced, in order, by the percent-encoded value; the
// address is built whole, however long.
std::string FillAddress(std::string_view format, std::string_view first, std::string_view second);

// A version text from outside ("2.10.3", optionally surrounded by blanks or a line end): one
// to four dot-separated numbers of at most five digits each, nothing else, in at most 64
// bytes. False for anything else, with parts untouched.
bool ParseVersionText(std::string_view text, std::array<int, 4>& parts);
// True when the reply is a valid version text newer than the current one (also valid).
bool IsNewerVersion(std::string_view reply, std::string_view current);

// Asks the maker's site which version is current. Outside input: the reply is only ever
// compared as a version number, never opened or run. Start and TakeReply never block.
class IVersionFetcher {
public:
  virtual ~IVersionFetcher() = default;
  // Starts asking the address; a request still running is left to finish.
  virtual void Start(const std::string& url) = 0;
  // True once the reply has come (reply filled, possibly empty after a failure).
  virtual bool TakeReply(std::string& reply) = 0;
};

// The fetcher of the plug-in: an HTTPS GET stepped from the idle tick (libcurl's multi
// interface), with connect and total time-outs, certificate checks, no redirects, and a reply
// of at most 64 bytes (the longest version text); a longer one is cut off and counts as none.
std::unique_ptr<IVersionFetcher> MakeVersionFetcher();

// The version-check address format: kVersionCheckAddressFormat, or for tests the value of
// MORVANE2_VERSION_CHECK_ADDRESS when that is set (a loopback server of the test's own).
std::string VersionCheckAddressFormat();
