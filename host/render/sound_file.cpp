/*
 * Reads and writes audio through libsndfile and keeps partial output from outliving an interrupted
 * run. SoundReader opens a regular file and splits interleaved blocks into planar doubles.
 * OutputFile wraps iplug::ReplacingFile and records its temporary path in a fixed table, so that a
 * SIGINT, SIGTERM or SIGHUP handler can unlink it. OutputFormat picks the container and sample
 * format from the output name. SoundWriter then feeds libsndfile through virtual I/O onto an
 * OutputFile, and writing goes OutputFormat, Open, Write as often as needed, then Commit.
 */
#include "host/render/sound_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

namespace {

// Temporary files alive now, for the signal handler (plain storage: only async-signal-safe
// work happens there).
constexpr int kMaxTempFiles = 8;
constexpr size_t kMaxTempPath = 4096;
// Fixed arrays keep the handler away from the heap. A path that does not fit, or a ninth temporary
// file alive at once, simply goes untracked.
char gTempPaths[kMaxTempFiles][kMaxTempPath];
volatile sig_atomic_t gTempUsed[kMaxTempFiles];

// Unlinks every registered file, then restores the default action and raises the signal again, so
// the process still ends with that signal's usual status.
extern "C" void RemoveTempFilesAndDie(int sig) {
  for (int i = 0; i < kMaxTempFiles; ++i)
    if (gTempUsed[i]) unlink(gTempPaths[i]);
  signal(sig, SIG_DFL);
  raise(sig);
}

void InstallSignalCleanup() {
  // Installs the handlers only on the first call, which is the first OutputFile::Create.
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction sa {};
    sa.sa_handler = RemoveTempFilesAndDie;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
}

// Keeps path in the slot (taking a free one when *slot is -1), for the signal handler.
void RegisterTemp(const std::string& path, int* slot) {
  // A path too long to fit with its terminator is left unregistered rather than truncated.
  if (path.size() >= kMaxTempPath) return;
  // A caller that already holds a slot keeps it, so a second name overwrites the first instead of
  // taking another slot.
  if (*slot < 0)
    for (int i = 0; i < kMaxTempFiles && *slot < 0; ++i)
      if (!gTempUsed[i]) *slot = i;
  if (*slot < 0) return;
  // With the flag cleared first, a signal arriving mid-copy skips this slot instead of unlinking a
  // half-copied path.
  gTempUsed[*slot] = 0; // never read while it changes
  std::memcpy(gTempPaths[*slot], path.c_str(), path.size() + 1);
  gTempUsed[*slot] = 1;
}

void UnregisterTemp(int slot) {
  if (slot >= 0) gTempUsed[slot] = 0;
}

std::string BaseName(const std::string& path) {
  // Only '/' separates folders; a name without one is returned whole.
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// --- SoundReader ---

SoundReader::~SoundReader() {
  if (mFile) sf_close(mFile);
}

bool SoundReader::Open(const std::string& path, std::string* error) {
  // The stat check lets a missing file, directory or device be refused with a plain message before
  // libsndfile sees it.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = "cannot read " + path + ": not a regular file";
    return false;
  }
  SF_INFO info{};
  mFile = sf_open(path.c_str(), SFM_READ, &info);
  if (!mFile) {
    // Trailing dots, spaces and newlines are cut from libsndfile's message, so the error stays on
    // one line and ends cleanly.
    std::string why = sf_strerror(nullptr);
    while (!why.empty() && (why.back() == '.' || why.back() == '\n' || why.back() == ' ')) why.pop_back();
    *error = "cannot read " + path + " as audio (WAV, FLAC, AIFF ...): " + why;
    return false;
  }
  mChannels = info.channels;
  mSampleRate = info.samplerate;
  mFrames = info.frames;
  return true;
}

int SoundReader::Read(std::vector<std::vector<double>>& channels, int n) {
  const size_t nc = static_cast<size_t>(mChannels);
  // The interleaved buffer grows to the largest block asked for and is reused by later calls.
  mInterleaved.resize(static_cast<size_t>(n) * nc);
  const sf_count_t got = sf_readf_double(mFile, mInterleaved.data(), n);
  if (got < 0 || sf_error(mFile) != SF_ERR_NO_ERROR) return -1;
  // Channels beyond the file's own count are left untouched, and each target vector must hold at
  // least n samples. The frames past got are zeroed, so with 100 frames left and n = 512 the call
  // returns 100 and writes 412 zeros.
  for (size_t c = 0; c < nc && c < channels.size(); ++c) {
    double* dst = channels[c].data();
    for (sf_count_t i = 0; i < got; ++i) dst[i] = mInterleaved[static_cast<size_t>(i) * nc + c];
    std::fill(dst + got, dst + n, 0.0);
  }
  return static_cast<int>(got);
}

// --- OutputFile ---

bool OutputFile::Create(const OutputTarget& target, std::string* error) {
  InstallSignalCleanup();
  // Discarding first lets a second Create on the same object drop any earlier temporary file and
  // its slot.
  Discard();
  // The name is known to the signal handler before the file exists.
  mFile.SetTempNameHook([](const std::string& path, void* self) { RegisterTemp(path, &static_cast<OutputFile*>(self)->mSlot); },
                        this);
  if (mFile.Create(target, error)) return true;
  // On failure the slot the hook may have taken is released.
  UnregisterTemp(mSlot);
  mSlot = -1;
  return false;
}

bool OutputFile::Commit(std::string* error) {
  const bool ok = mFile.Commit(error);
  // The slot is released whatever the commit returned, so the handler no longer touches this path
  // afterwards.
  UnregisterTemp(mSlot);
  mSlot = -1;
  return ok;
}

void OutputFile::Discard() {
  mFile.Discard();
  UnregisterTemp(mSlot);
  mSlot = -1;
}

// --- output formats ---

namespace {

struct SubtypeName {
  const char* name;
  int subtype;
};
constexpr SubtypeName kSubtypes[] = {
    {"float", SF_FORMAT_FLOAT}, {"double", SF_FORMAT_DOUBLE}, {"pcm16", SF_FORMAT_PCM_16},
    {"pcm24", SF_FORMAT_PCM_24}, {"pcm32", SF_FORMAT_PCM_32}, {"vorbis", SF_FORMAT_VORBIS},
};

struct Container {
  const char* endings[2];
  const char* title;
  int major;
  const char* defaultSubtype;
  const char* subtypes[5]; // those it holds
};
// Each container lists the subtype names it accepts, and unused array entries are null and
// skipped. The first entry, WAV, is the fallback for a direct target.
constexpr Container kContainers[] = {
    {{".wav", nullptr}, "WAV", SF_FORMAT_WAV, "float", {"float", "double", "pcm16", "pcm24", "pcm32"}},
    {{".flac", nullptr}, "FLAC", SF_FORMAT_FLAC, "pcm24", {"pcm16", "pcm24"}},
    {{".aiff", ".aif"}, "AIFF", SF_FORMAT_AIFF, "float", {"float", "double", "pcm16", "pcm24", "pcm32"}},
    {{".ogg", nullptr}, "Ogg Vorbis", SF_FORMAT_OGG, "vorbis", {"vorbis"}},
};

bool EndsWith(const std::string& name, const char* ending) {
  const size_t n = std::strlen(ending);
  // A name that is only the ending, such as ".wav", does not count. Only the name is lowercased,
  // so endings must be written in lowercase here.
  if (name.size() <= n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(name[name.size() - n + i])) != ending[i]) return false;
  return true;
}

} // namespace

bool OutputFormat(const OutputTarget& target, const std::string& subtypeName, int* sfFormat, std::string* sampleFormat,
                  std::string* error) {
  // Endings are matched on the base name, so dots in folder names play no part.
  const std::string name = BaseName(target.given);
  const Container* container = nullptr;
  for (const Container& c : kContainers)
    for (const char* e : c.endings)
      if (e && EndsWith(name, e)) container = &c;
  // A direct target whose base name has no dot, such as a FIFO named "out", is written as WAV; a
  // direct target with an unknown ending is still refused.
  if (!container && target.direct && name.find('.') == std::string::npos) container = &kContainers[0];
  if (!container) {
    *error = "cannot tell which audio file to write from the name " + target.given +
             "; OUTPUT must end in .wav, .flac, .aiff, .aif or .ogg";
    return false;
  }
  // "x.flac" without a subtype gives "pcm24" and SF_FORMAT_FLAC | SF_FORMAT_PCM_24. "double" for
  // FLAC fails, and by then accepted holds "pcm16, pcm24" for the message.
  const std::string wanted = subtypeName.empty() ? container->defaultSubtype : subtypeName;
  std::string accepted;
  for (const char* s : container->subtypes) {
    if (!s) continue;
    accepted += (accepted.empty() ? "" : ", ") + std::string(s);
    if (wanted != s) continue;
    for (const SubtypeName& sub : kSubtypes)
      if (wanted == sub.name) *sfFormat = container->major | sub.subtype;
    *sampleFormat = wanted;
    return true;
  }
  *error = "unknown sample format \"" + wanted + "\" for " + container->title + " (" + target.given + "); accepted: " + accepted;
  return false;
}

// --- SoundWriter ---

namespace {

SoundWriter& Self(void* user) { return *static_cast<SoundWriter*>(user); }

// The callbacks handed to sf_open_virtual; each one gets the SoundWriter back through the user
// pointer passed in Open.
SF_VIRTUAL_IO kWriterIo = {
    [](void* u) -> sf_count_t { return Self(u).IoLength(); },
    [](sf_count_t offset, int whence, void* u) -> sf_count_t { return Self(u).IoSeek(offset, whence); },
    [](void* data, sf_count_t n, void* u) -> sf_count_t { return Self(u).IoRead(data, n); },
    [](const void* data, sf_count_t n, void* u) -> sf_count_t { return Self(u).IoWrite(data, n); },
    [](void* u) -> sf_count_t { return Self(u).IoTell(); },
};

} // namespace

SoundWriter::~SoundWriter() {
  if (mFile) sf_close(mFile);
}

bool SoundWriter::Open(const OutputTarget& target, int channels, int sampleRate, int sfFormat, std::string* error) {
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = channels;
  info.format = sfFormat;
  // The combination is checked before any file is created, so a format that cannot be written
  // leaves nothing behind.
  if (!sf_format_check(&info)) {
    *error = "cannot write " + target.given + ": libsndfile cannot write this container and sample format";
    return false;
  }
  if (!mOut.Create(target, error)) return false;
  // lseek fails on a pipe or FIFO, and that switches the writer to building the file in memory.
  mInMemory = lseek(mOut.Fd(), 0, SEEK_CUR) < 0;
  mFile = sf_open_virtual(&kWriterIo, SFM_WRITE, &info, this);
  if (!mFile) {
    *error = "cannot write " + target.given + ": " + sf_strerror(nullptr);
    // The created output is discarded so that a failed open leaves no temporary file.
    mOut.Discard();
    return false;
  }
  // No PEAK chunk: it carries a time stamp, and the same render should give the same bytes.
  sf_command(mFile, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  // Integer formats clip what lies beyond full scale instead of wrapping it around.
  const int subtype = sfFormat & SF_FORMAT_SUBMASK;
  if (subtype != SF_FORMAT_FLOAT && subtype != SF_FORMAT_DOUBLE && subtype != SF_FORMAT_VORBIS)
    sf_command(mFile, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  mChannels = channels;
  return true;
}

int64_t SoundWriter::IoSeek(int64_t offset, int whence) {
  // mPos is kept in both modes, so IoTell needs no system call; a position below zero is refused.
  const int64_t base = whence == SEEK_CUR ? mPos : whence == SEEK_END ? mLength : 0;
  if (base + offset < 0) return -1;
  // On a real file the descriptor moves too, and a failure is stored in mOut so that Commit can
  // give the system's reason.
  if (!mInMemory && lseek(mOut.Fd(), static_cast<off_t>(base + offset), SEEK_SET) < 0) {
    mOut.SetWriteErrno(errno);
    mFailed = true;
    return -1;
  }
  mPos = base + offset;
  return mPos;
}

int64_t SoundWriter::IoRead(void* data, int64_t n) {
  if (mInMemory) {
    // In memory, a read stops at mLength and gives 0 bytes from past the end.
    const int64_t got = std::max<int64_t>(0, std::min<int64_t>(n, mLength - mPos));
    std::memcpy(data, mMemory.data() + mPos, static_cast<size_t>(got));
    mPos += got;
    return got;
  }
  const ssize_t got = read(mOut.Fd(), data, static_cast<size_t>(n));
  // Both an error and the end of the file report 0 bytes to libsndfile.
  if (got <= 0) return 0;
  mPos += got;
  return got;
}

int64_t SoundWriter::IoWrite(const void* data, int64_t n) {
  if (mInMemory) {
    // The buffer grows to cover the write, and resize zero-fills any gap left by a seek past the
    // end.
    if (mPos + n > static_cast<int64_t>(mMemory.size())) mMemory.resize(static_cast<size_t>(mPos + n));
    std::memcpy(mMemory.data() + mPos, data, static_cast<size_t>(n));
  } else if (!mOut.WriteAll(data, static_cast<size_t>(n))) {
    // Returning 0 shows libsndfile a short write, and mFailed makes Commit fail even if libsndfile
    // carries on.
    mFailed = true;
    return 0;
  }
  mPos += n;
  // mLength is the furthest byte ever written, so rewriting the header after the data never
  // shrinks it.
  mLength = std::max(mLength, mPos);
  return n;
}

bool SoundWriter::Write(const std::vector<std::vector<double>>& channels, int offset, int n) {
  if (n <= 0) return true;
  const size_t nc = static_cast<size_t>(mChannels);
  mInterleaved.resize(static_cast<size_t>(n) * nc);
  // Frame i of channel c goes to index i*nc+c, and each channel must hold offset+n samples; a
  // short write counts as a failure.
  for (size_t c = 0; c < nc; ++c) {
    const double* src = channels[c].data() + offset;
    for (int i = 0; i < n; ++i) mInterleaved[static_cast<size_t>(i) * nc + c] = src[i];
  }
  return sf_writef_double(mFile, mInterleaved.data(), n) == n;
}

std::string SoundWriter::Error() const { return mOut.WriteError(); }

bool SoundWriter::Commit(std::string* error) {
  // sf_close rewrites the header through IoSeek and IoWrite, so mFailed is checked only after it.
  const int closed = sf_close(mFile);
  mFile = nullptr;
  // The close writes the header once more; a failed write keeps the system's reason.
  if (mFailed || closed != 0) {
    *error = mFailed ? mOut.WriteError() : "cannot write " + mOut.Target() + ": " + sf_error_number(closed);
    mOut.Discard();
    return false;
  }
  // In memory, the whole assembled file reaches the target only now, in one pass.
  if (mInMemory && !mOut.WriteAll(mMemory.data(), mMemory.size())) {
    *error = mOut.WriteError();
    mOut.Discard();
    return false;
  }
  return mOut.Commit(error);
}

bool ReadWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>* bytes, std::string* error) {
  // O_NONBLOCK keeps the open from waiting on a FIFO, and fstat on the open descriptor checks the
  // same file that is then read.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  // A file that is not regular, or is larger than maxBytes, is refused before anything is read.
  if (!S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > maxBytes) {
    *error = "cannot read " + path + ": " + (S_ISREG(st.st_mode) ? "too large" : "not a regular file");
    close(fd);
    return false;
  }
  bytes->resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < bytes->size()) {
    const ssize_t r = read(fd, bytes->data() + got, bytes->size() - got);
    // An interrupted read is retried. Reaching the end early, such as a file that shrank after
    // fstat, ends the loop and gives "short read"; a file that grew is read only up to its earlier
    // size.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  close(fd);
  if (got != bytes->size()) {
    *error = "cannot read " + path + ": short read";
    return false;
  }
  return true;
}

} // namespace host
