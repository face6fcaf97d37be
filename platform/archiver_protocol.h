// What korvan hands the archiver besides its command line, and what the
// archiver's exit status tells korvan back.
#pragma once

namespace korvan {

// The archiver's exit status, as far as korvan tells the cases apart.
namespace archiver_exit {
inline constexpr int kDone = 0;
// The new archive is in place, and then a stop signal came: the change is
// done, and the run is to stop.
inline constexpr int kDoneThenStopped = 5;
}  // namespace archiver_exit

}  // namespace korvan
