#pragma once
// Audio files for the render program (libsndfile), and files that appear whole or not at all:
// every output is written to a temporary file in the target's folder and renamed over the
// target only once it is complete. Temporary files still open when the program is stopped by
// a signal are removed.
#include "platform/os/file_output.h"

#include <cstdint>
#include <string>
#include <vector>

typedef struct sf_private_tag SNDFILE;

namespace host {

// Reads an audio file block by block as planar 64-bit samples.
class SoundReader {
public:
  SoundReader() = default;
  ~SoundReader();
  SoundReader(const SoundReader&) = delete;
  SoundReader& operator=(const SoundReader&) = delete;

  // False with a one-line message when the file cannot be opened or is no audio file.
  bool Open(const std::string& path, std::string* error);
  int Channels() const { return mChannels; }
  int SampleRate() const { return mSampleRate; }
  int64_t Frames() const { return mFrames; }
  // Reads up to n frames into channels[c][0..n); the rest of the n frames is silence.
  // Returns the frames read (0 at the end), or -1 on a read error.
  int Read(std::vector<std::vector<double>>& channels, int n);

private:
  SNDFILE* mFile = nullptr;
  int mChannels = 0, mSampleRate = 0;
  int64_t mFrames = 0;
  std::vector<double> mInterleaved;
};

using iplug::ExistingFileId;
using iplug::FileId;
using iplug::OutputTarget;
using iplug::ResolveOutput;

// An output file (iplug::ReplacingFile) whose temporary file is removed also when the
// program is stopped by a signal.
class OutputFile {
public:
  OutputFile() = default;
  ~OutputFile() { Discard(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file, or opens a direct target (a FIFO waits for its reader).
  bool Create(const OutputTarget& target, std::string* error);
  int Fd() const { return mFile.Fd(); }
  bool Direct() const { return mFile.Direct(); }
  bool WriteAll(const void* data, size_t n) { return mFile.WriteAll(data, n); }
  const std::string& Target() const { return mFile.Target(); }
  std::string WriteError() const { return mFile.WriteError(); }
  void SetWriteErrno(int e) { mFile.SetWriteErrno(e); }
  bool Commit(std::string* error);
  void Discard();

private:
  iplug::ReplacingFile mFile;
  int mSlot = -1;
};

// The container an output name asks for, by its ending (any case): .wav, .flac, .aiff or
// .aif, .ogg; a direct target without a known ending is WAV. `subtypeName` picks the sample
// format among those the container holds (empty: its default). Sets the libsndfile format
// and the name of the sample format, or gives a one-line message naming what is accepted.
bool OutputFormat(const OutputTarget& target, const std::string& subtypeName, int* sfFormat, std::string* sampleFormat,
                  std::string* error);

// Writes planar 64-bit samples to an OutputFile through libsndfile. A target that cannot seek
// (a FIFO) is assembled in memory and written whole at Commit, since every container here
// goes back to its header once the length is known.
class SoundWriter {
public:
  SoundWriter() = default;
  ~SoundWriter();
  SoundWriter(const SoundWriter&) = delete;
  SoundWriter& operator=(const SoundWriter&) = delete;

  bool Open(const OutputTarget& target, int channels, int sampleRate, int sfFormat, std::string* error);
  // Writes n frames starting at frame `offset` of each channel; false with Error() on failure.
  bool Write(const std::vector<std::vector<double>>& channels, int offset, int n);
  std::string Error() const;
  bool Commit(std::string* error);

  // libsndfile's virtual I/O.
  int64_t IoLength() const { return mLength; }
  int64_t IoSeek(int64_t offset, int whence);
  int64_t IoRead(void* data, int64_t n);
  int64_t IoWrite(const void* data, int64_t n);
  int64_t IoTell() const { return mPos; }

private:
  OutputFile mOut;
  SNDFILE* mFile = nullptr;
  int mChannels = 0;
  bool mInMemory = false;
  bool mFailed = false; // a write or seek failed; mOut holds the reason
  std::vector<uint8_t> mMemory;
  int64_t mPos = 0, mLength = 0;
  std::vector<double> mInterleaved;
};

// Reads a whole file (at most maxBytes). False with a message naming the reason.
bool ReadWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>* bytes, std::string* error);

} // namespace host
