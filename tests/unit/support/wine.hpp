// Whether the Windows build of the tests runs under Wine, which differs from
// Windows in a few naming rules: it accepts ':' and other reserved characters
// inside names, and makes up 8.3 aliases on the fly.
#pragma once

namespace vok::test {

bool RunningUnderWine();

}  // namespace vok::test
