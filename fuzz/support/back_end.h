// One graphics back end driven as the system drives it, while its vendor interface answers from
// the fuzzer's input (each back end's target installs a vendor stand-in that reads the same
// Input): Init, the scan for the dock's port, transfers of the kinds and lengths the engine uses,
// the chip information of the Host through the engine, and Close. What any back end must keep
// whatever its driver answers is checked on the way: Init and the scan end with a result of their
// own, a DDC/CI reply fits the transfer size, comes from the address read and is as long as its
// length byte says, no read writes beyond the bytes asked for, a vendor failure leaves a coded
// error, and every line of the scan log ends with a line end.
#pragma once

#include "fuzz/support/input.h"
#include "isp/gfx_lib.h"

namespace fuzz {

// Runs on the calling thread; the caller provides the virtual clock (EngineScope) and resets the
// back end before and after.
void ExerciseBackEnd(GfxLib& lib, Input& in);

}  // namespace fuzz
