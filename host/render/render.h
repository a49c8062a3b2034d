#pragma once
// morvane2-render: renders an audio file (or the built-in demo signal) through a Morvane2
// module loaded by its real entry points, and writes the result, a JSON report and the state.
//
//   morvane2-render [options] INPUT OUTPUT       (morvane2-render --help for the options)
//   morvane2-render [options] --demo OUTPUT

namespace host {

constexpr int kRenderDone = 0;
constexpr int kRenderFailed = 1;   // a failure while rendering or writing
constexpr int kRenderBadInput = 2; // bad arguments or input; nothing was written

// The whole program: prints to stdout and stderr and returns the exit status.
int RenderMain(int argc, char** argv);

} // namespace host
