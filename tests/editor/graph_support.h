// The settings snapshot the graph tests draw from: valid, with the given threshold and ratio
// and fixed ballistics.
#pragma once

#include "editor/graph_settings.h"

inline GraphSettings Valid(double thresholdDb, double ratio)
{
    GraphSettings s;
    s.valid = true;
    s.thresholdDb = thresholdDb;
    s.ratio = ratio;
    s.attackMs = 10.0;
    s.releaseMs = 50.0;
    return s;
}
