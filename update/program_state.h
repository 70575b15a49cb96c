// The update control's program-wide state as a whole.
#pragma once

namespace update {

// Puts every program-wide value of the update control, and the ISP engine, back to what the
// program starts with. A program runs once; tests run many runs in one process.
void ResetProgramState();

}  // namespace update
