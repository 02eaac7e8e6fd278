#pragma once
// The path or glob pattern of a file query made concrete: a leading "~" (alone, or before "/" or
// "\") becomes the home folder (HOME, else USERPROFILE; an empty HOME expands nothing), and
// %APPDATA%, %LOCALAPPDATA% and %USERPROFILE% (exact case) become their values when set. Nothing
// else is expanded ("~name", $VAR, other %NAMES%); it never fails.

#include <string>
#include <string_view>

namespace qnl_posture {

std::string expand_path(std::string_view text);

}  // namespace qnl_posture
