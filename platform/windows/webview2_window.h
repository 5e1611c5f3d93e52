// The environment's entry point as the window calls it, whichever library provides it:
// the runtime found on the machine, or an SDK loader beside the executable.
#pragma once

#include <functional>

#include "webview2_api.h"

namespace kv::platform::win {

// Starts creating the runtime's environment; the answer comes to `handler`.
using CreateEnvironment = std::function<HRESULT(LPCWSTR browserExecutableFolder, LPCWSTR userDataFolder,
                                                IUnknown* environmentOptions,
                                                wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)>;

}  // namespace kv::platform::win
