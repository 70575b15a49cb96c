// How the update steps report progress to the front end that runs them.
#pragma once

#include <functional>

namespace update {

// Position within a range, as a progress bar takes it. An empty function reports nothing.
using ProgressFn = std::function<void(int position, int range)>;

}  // namespace update
