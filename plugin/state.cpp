// The plug-in's saved state: one StateChunk around the XML of the parameters.
#include "plugin/morvane2.h"
#include "plugin/state_chunk.h"

#include <cstring>

namespace {

constexpr int kOuterSizeOffset = 4;
constexpr int kOuterVersionOffset = 8;
constexpr int kInnerSizeOffset = 20;
constexpr int kInnerVersionOffset = 24;
constexpr int kTextLengthOffset = 28;

void PutInt32LE(iplug::IByteChunk& chunk, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  const uint8_t b[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
                        static_cast<uint8_t>(u >> 24)};
  chunk.PutBytes(b, 4);
}

void SetInt32LE(iplug::IByteChunk& chunk, int pos, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  const uint8_t b[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
                        static_cast<uint8_t>(u >> 24)};
  chunk.SetBytes(pos, b, 4);
}

int32_t Int32At(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

StateChunkHead BeginStateChunk(iplug::IByteChunk& chunk) {
  StateChunkHead head;
  head.start = chunk.Size();
  chunk.PutBytes("RIFF", 4);
  PutInt32LE(chunk, 0);
  PutInt32LE(chunk, 1);
  chunk.PutBytes("HWCM", 4);
  chunk.PutBytes("HWCS", 4);
  PutInt32LE(chunk, 0);
  PutInt32LE(chunk, 1);
  return head;
}

bool EndStateChunk(iplug::IByteChunk& chunk, const StateChunkHead& head) {
  const int64_t start = head.start;
  uint8_t len[4];
  if (!chunk.Fits(start, kStateChunkHeaderBytes) || chunk.GetBytes(len, 4, head.start + kTextLengthOffset) < 0) {
    chunk.Resize(head.start);
    return false;
  }
  const int64_t n = Int32At(len);
  if (n < 0 || static_cast<int64_t>(chunk.Size()) != start + kStateChunkHeaderBytes + n) {
    chunk.Resize(head.start);
    return false;
  }
  const int64_t inner = chunk.Size() - (start + kInnerVersionOffset);
  SetInt32LE(chunk, head.start + kInnerSizeOffset, static_cast<int32_t>(inner));
  if (inner & 1) chunk.PutBytes("", 1);
  const int64_t outer = chunk.Size() - (start + kOuterVersionOffset);
  SetInt32LE(chunk, head.start + kOuterSizeOffset, static_cast<int32_t>(outer));
  if (outer & 1) chunk.PutBytes("", 1); // cannot happen: the two sizes are 16 bytes apart
  if (static_cast<int64_t>(chunk.Size()) != start + kOuterVersionOffset + outer + (outer & 1)) {
    chunk.Resize(head.start);
    return false;
  }
  return true;
}

int CheckStateChunk(const iplug::IByteChunk& chunk, int startPos, StateChunkView* view) {
  const int64_t s = startPos;
  if (chunk.Size() == 0 || !chunk.Fits(s, kStateChunkHeaderBytes)) return -1;
  const uint8_t* p = chunk.GetData() + s;
  if (std::memcmp(p, "RIFF", 4) != 0) return -1;
  const int64_t outer = Int32At(p + kOuterSizeOffset);
  if (Int32At(p + kOuterVersionOffset) != 1) return -1;
  if (std::memcmp(p + 12, "HWCM", 4) != 0 || std::memcmp(p + 16, "HWCS", 4) != 0) return -1;
  const int64_t inner = Int32At(p + kInnerSizeOffset);
  if (inner == 0 || Int32At(p + kInnerVersionOffset) != 1) return -1;
  const int64_t n = Int32At(p + kTextLengthOffset);
  if (n < 0 || inner != n + 8) return -1;
  const int64_t extra = outer - (inner + 16);
  if (!(extra == 0 || (extra == 1 && (inner & 1)))) return -1;
  const int64_t end = s + kOuterVersionOffset + outer + (outer & 1);
  if (end > chunk.Size()) return -1;
  if (view) {
    view->textLengthPos = static_cast<int>(s + kTextLengthOffset);
    view->textLength = static_cast<int>(n);
    view->end = static_cast<int>(end);
  }
  return static_cast<int>(end);
}

bool Morvane2::SaveState(iplug::IByteChunk& chunk) const { return WriteStateChunk(chunk); }

int Morvane2::LoadState(const iplug::IByteChunk& chunk, int startPos) {
  const int end = ReadStateChunk(chunk, startPos);
  if (end >= 0) {
    // A new state changes everything the meters measure: they start over, and the read-outs
    // show that at the next idle tick even while no audio runs. The editor's controls take
    // every value, whichever road the state came by (preset menu, host, chunk).
    ResetMetersAndHistograms();
    mMetersReady = true;
    SendAllParamsToEditor();
  }
  return end;
}

int Morvane2::CheckState(const iplug::IByteChunk& chunk, int startPos) const {
  StateChunkView view;
  const int end = CheckStateChunk(chunk, startPos, &view);
  if (end < 0 || CheckXMLString(this, chunk, view.textLengthPos) == 0) return -1;
  return end;
}

bool Morvane2::WriteStateChunk(iplug::IByteChunk& chunk) const {
  const StateChunkHead head = BeginStateChunk(chunk);
  if (!SerializeParams2XMLString(this, chunk)) {
    chunk.Resize(head.start);
    return false;
  }
  return EndStateChunk(chunk, head);
}

int Morvane2::ReadStateChunk(const iplug::IByteChunk& chunk, int startPos) {
  StateChunkView view;
  const int end = CheckStateChunk(chunk, startPos, &view);
  if (end < 0) return -1;
  // A text the XML reader refuses has changed nothing: the restore failed, and says so.
  const int read = RestoreBatched([&] {
    return UnSerializeXMLString2Params(this, chunk, view.textLengthPos, mPresetStore.mRestoreListedOnly,
                                       mPresetStore.mParamKeys ? *mPresetStore.mParamKeys : nullptr);
  });
  if (read == 0) return -1;
  return end;
}
