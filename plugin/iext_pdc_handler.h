#pragma once
// Latency reporting mixin: the latency in host samples that the plug-in wants the host to
// compensate, and the one road by which it is told to the host.
#include <atomic>
#include <mutex>

class Morvane2;

class IExtPDCHandler {
public:
  // Tells the host the latency, unless the host is not identified yet (HostId -1).
  void SendLatencyToHost(Morvane2* plugin, int latency);
  // Tells the host the latency, identified or not (the idle tick's report).
  void ReportLatency(Morvane2* plugin, int latency);
  // The block's report: made only when no other report is under way (false then, and a
  // following block reports), so that the audio thread never waits for another thread's.
  bool TryReportLatency(Morvane2* plugin, int latency);

  // The signal path's latency as published for the report: written by parameter changes and
  // resets, read by the idle tick and the block, which compare it with the latency the host was
  // last told (the platform's GetLatency).
  std::atomic<int> mLatencyToReport{0};

private:
  // One lock for every report, so that two threads never interleave a report.
  std::mutex mReportLock;
};
