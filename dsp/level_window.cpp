#include "dsp/level_window.h"
#include "dsp/decibels.h"
#include "dsp/memory_limit.h"

#include <algorithm>
#include <climits>
#include <new>
#include <utility>

LevelWindow::~LevelWindow() { delete[] buffer; }

int LevelWindow::LengthFor(double seconds, double sampleRate) {
    const double n = seconds * sampleRate;
    if (!(n >= 1.0)) {
        return 1;
    }
    if (n >= static_cast<double>(INT_MAX)) {
        return INT_MAX;
    }
    return static_cast<int>(n);
}

bool LevelWindow::Init(double seconds, double sampleRate, LevelWindowKind windowKind) {
    const int length = LengthFor(seconds, sampleRate);
    if (buffer == nullptr || length != N) {
        const size_t bytes = static_cast<size_t>(length) * sizeof(double);
        double* fresh = memory_limit::Allows(memory_limit::Site::LevelWindow, bytes)
                            ? new (std::nothrow) double[static_cast<size_t>(length)]
                            : nullptr;
        if (fresh == nullptr) {
            return false;
        }
        delete[] buffer;
        buffer = fresh;
        N = length;
    }
    std::fill(buffer, buffer + N, 0.0);

    kind = windowKind;
    loudnessFactor = kind == LevelWindowKind::KWeighted ? DbToGain(-0.691) : 1.0;

    shelfL.DesignShelf(sampleRate);
    shelfR.DesignShelf(sampleRate);
    highPassL.DesignHighPass(sampleRate);
    highPassR.DesignHighPass(sampleRate);

    position = 0;
    sum = 0.0;
    meanSquare = 0.0;
    lapSum = 0.0;
    unclearedEnd = 0;
    return true;
}

bool LevelWindow::Matches(double seconds, double sampleRate, LevelWindowKind windowKind) const {
    return buffer != nullptr && N == LengthFor(seconds, sampleRate) && kind == windowKind &&
           shelfL.sampleRate == sampleRate;
}

bool LevelWindow::Set(double seconds, double sampleRate, LevelWindowKind windowKind) {
    if (Matches(seconds, sampleRate, windowKind)) {
        return true;
    }
    return Init(seconds, sampleRate, windowKind);
}

void LevelWindow::Swap(LevelWindow& other) {
    std::swap(buffer, other.buffer);
    std::swap(N, other.N);
    std::swap(position, other.position);
    std::swap(sum, other.sum);
    std::swap(meanSquare, other.meanSquare);
    std::swap(shelfL, other.shelfL);
    std::swap(highPassL, other.highPassL);
    std::swap(shelfR, other.shelfR);
    std::swap(highPassR, other.highPassR);
    std::swap(kind, other.kind);
    std::swap(loudnessFactor, other.loudnessFactor);
    std::swap(lapSum, other.lapSum);
    std::swap(unclearedEnd, other.unclearedEnd);
}

void LevelWindow::Clear() {
    Restart();
    if (buffer != nullptr) {
        std::fill(buffer, buffer + N, 0.0);
    }
    unclearedEnd = 0;
}

void LevelWindow::Restart() {
    shelfL.Clear();
    highPassL.Clear();
    shelfR.Clear();
    highPassR.Clear();
    position = 0;
    sum = 0.0;
    meanSquare = 0.0;
    lapSum = 0.0;
    unclearedEnd = buffer != nullptr ? N : 0;
}

void LevelWindow::ZeroAhead(int n) {
    // Process writes from position on without skipping: what it reaches next is all that
    // needs clearing, and once it has passed unclearedEnd the ring holds only new values.
    const int end = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(position) + std::max(n, 0), unclearedEnd));
    if (position < end) {
        std::fill(buffer + position, buffer + end, 0.0);
    }
    if (end == unclearedEnd) {
        unclearedEnd = 0;
    }
}
