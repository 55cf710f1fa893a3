#pragma once

// Points at which a zip run can be stopped dead, for the tests that kill the
// engine mid-write and then look at what is left on disk. With the
// environment variable QUILLO_KILL_AT set to n, the process kills itself
// (SIGKILL, no clean-up of any kind) on reaching the n-th point; unset, a
// point costs one comparison.

namespace quillo::archive {

void KillPoint();

}  // namespace quillo::archive
