#pragma once
// A run's values made from the launcher's settings, the same way for every front-end.
#include <variant>

#include "engine/problem.h"
#include "engine/settings.h"
#include "engine/update_run.h"

namespace oak {

// The box a launcher whose update address does not end with "/" shows before it ends: the
// address was not stamped with packsmith, which adds it.
inline constexpr char16_t kAddressWithoutSlashText[] =
    u"Address is not ending with \"/\"! (Did you use Packsmith?)";

// The values of a run from the launcher's settings: the update address, the game, the switches
// and the key; the front-end adds its views and hooks. An update address without a final "/"
// gives the problem instead: the launcher cannot update from it, and ends.
std::variant<UpdateConfig, Problem> MakeUpdateConfig(const Settings& settings, bool fullCheck,
                                                     bool backup);

}  // namespace oak
